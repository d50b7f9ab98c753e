layout(std140, binding = 0) uniform CutterProfiles { vec4 profiles[384]; };
