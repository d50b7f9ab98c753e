// Renders a toolpath view into an offscreen frame of the host's own headless GL context and
// writes it as a PNG.
#pragma once

#include "velmo_toolpath.h"

// Frames the view's bounds from above at an angle; false (with a message printed) when no
// headless context is available or the file cannot be written.
bool renderViewToPng(ToolpathView* view, int width, int height, const char* path);
