/*
 * Draws the tool with immediate-mode OpenGL and turns the host's channel records into markers.
 * viewDrawTool picks what appears: a disc per channel marker, one disc for a placed tool without a
 * diameter, or the lit model. drawLitTool builds that model from the tip as cutter, shank and
 * holder, revolving a part's profile if it has one and falling back to a cylinder otherwise. Both
 * shapes take their circles from Frame and set only colour, normals and vertices, so the lighting
 * has to be set up before they run.
 */
#include "view/tool_display.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "view/frame_render.h"

namespace velmo {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kRimSteps = 24;
constexpr std::uint8_t kChannelColors[8][3] = {{218, 169, 47}, {52, 152, 219}, {231, 76, 60},  {46, 204, 113},
                                               {155, 89, 182}, {230, 126, 34}, {26, 188, 156}, {149, 165, 166}};
constexpr std::uint8_t kCutterColor[3] = {218, 169, 47};
constexpr std::uint8_t kShankColor[3] = {150, 150, 155};
constexpr std::uint8_t kHolderColor[3] = {90, 100, 110};

struct Vec {
    double x = 0.0, y = 0.0, z = 0.0;
};

Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(Vec a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

void vertex(Vec p)
{
    glVertex3d(p.x, p.y, p.z);
}
void normal(Vec n)
{
    glNormal3d(n.x, n.y, n.z);
}

// The unit axis and two unit vectors across it; the rim direction at angle t is e1 cos t + e2 sin t.
struct Frame {
    Vec a, e1, e2;

    // The helper h is X for an axis close to Z and Z otherwise, so the cross product cannot vanish
    // for a unit axis. Axis (0, 1, 0) gives e1 = (1, 0, 0) and e2 = (0, 0, -1), and rising steps
    // turn counter-clockwise seen from the axis's far end.
    explicit Frame(Vec axis) : a(axis)
    {
        const Vec h = std::fabs(a.z) >= 0.9 ? Vec{1.0, 0.0, 0.0} : Vec{0.0, 0.0, 1.0};
        e1 = cross(a, h);
        e1 = e1 * (1.0 / std::max(length(e1), 1e-6));
        e2 = cross(a, e1);
    }
    Vec rim(int step) const
    {
        const double t = step * 2.0 * kPi / kRimSteps;
        return e1 * std::cos(t) + e2 * std::sin(t);
    }
};

// An axis shorter than 1e-6 cannot be normalised: it becomes +Z with fallback set and is returned
// unchanged without it.
Vec unitAxis(const float axis[3], bool fallback)
{
    const Vec a{axis[0], axis[1], axis[2]};
    const double len = length(a);
    if (len < 1e-6)
        return fallback ? Vec{0.0, 0.0, 1.0} : a;
    return a * (1.0 / len);
}

void drawLitTool(const ToolDisplay& tool)
{
    // Zero lengths select defaults scaled by the diameter. With diameter 10, stick-out 50 and the
    // rest 0, the cutter is 30 long, the shank fills 30 to 50, and the holder starts at 50, 30
    // long and 25 wide.
    const float d = std::max(0.1f, tool.diameter);
    const float cutter = tool.cutterLength > 0.0f ? tool.cutterLength : 3.0f * d;
    const float reach = std::max(cutter, tool.stickOut);
    const float holder = tool.holderLength > 0.0f ? tool.holderLength : 3.0f * d;
    float base[3] = {tool.position[0], tool.position[1], tool.position[2]};
    float axis[3] = {tool.axis[0], tool.axis[1], tool.axis[2]};
    if (tool.mountOn) {
        // The mount point is the top of the holder.
        base[0] = 0.0f;
        // Puts the tip far enough below the origin for a cylinder holder to end at y = 0: reach 50
        // and holder 30 give a tip at y = -80.
        base[1] = -(holder + reach);
        base[2] = 0.0f;
        axis[0] = 0.0f;
        axis[1] = 1.0f;
        axis[2] = 0.0f;
    }
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the glColor4ub calls of the shape functions set the material; with lighting on, the
    // current colour would otherwise have no effect.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    const GLfloat ambient[4] = {0.65f, 0.65f, 0.65f, 1.0f};
    const GLfloat diffuse[4] = {0.35f, 0.35f, 0.35f, 1.0f};
    const GLfloat specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The zero fourth component makes the light directional, so shading depends on a face's normal
    // and not on its distance.
    const GLfloat position[4] = {0.25f, 0.5f, 1.0f, 0.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    // Under an identity modelview: the light stays fixed to the eye.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glPopMatrix();

    const Vec a = unitAxis(axis, true);
    const auto along = [&](float distance) {
        const Vec p = Vec{base[0], base[1], base[2]} + a * distance;
        return std::array<float, 3>{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    };
    const auto& cp = tool.cutterProfile;
    if (!cp.empty())
        viewDrawToolRevolve(base, axis, cp.data(), cp.size(), kCutterColor[0], kCutterColor[1], kCutterColor[2]);
    else
        viewDrawToolCylinder(base, axis, cutter, d, kCutterColor[0], kCutterColor[1], kCutterColor[2]);
    const auto& bp = tool.bodyProfile;
    // The body profile is revolved from the tip, while the fallback shank starts at the cutter's
    // end and is left out when the stick-out does not pass it.
    if (!bp.empty()) {
        viewDrawToolRevolve(base, axis, bp.data(), bp.size(), kShankColor[0], kShankColor[1], kShankColor[2]);
    } else if (reach > cutter) {
        const auto shankBase = along(cutter);
        viewDrawToolCylinder(shankBase.data(), axis, reach - cutter, d, kShankColor[0], kShankColor[1],
                             kShankColor[2]);
    }
    const auto holderBase = along(reach);
    const auto& hp = tool.holderProfile;
    if (!hp.empty()) {
        viewDrawToolRevolve(holderBase.data(), axis, hp.data(), hp.size(), kHolderColor[0], kHolderColor[1],
                            kHolderColor[2]);
    } else {
        const float width = tool.holderDiameter > 0.0f ? tool.holderDiameter : 2.5f * d;
        viewDrawToolCylinder(holderBase.data(), axis, holder, width, kHolderColor[0], kHolderColor[1],
                             kHolderColor[2]);
    }
    glPopAttrib();
}

} // namespace

void toolChannelColor(std::int32_t channel, std::uint8_t rgb[3])
{
    // Raising the channel to 1 before subtracting keeps the lowest integers from overflowing.
    // Colours repeat after eight: channels 1 and 9 both take entry 0, as do zero and negative
    // channels.
    const std::uint8_t* c = kChannelColors[static_cast<std::uint32_t>(std::max(channel, 1) - 1) & 7u];
    std::copy(c, c + 3, rgb);
}

ChannelMarker toolChannelMarker(const ChannelTool& record)
{
    ChannelMarker marker;
    std::copy(record.position, record.position + 3, marker.position);
    std::copy(record.axis, record.axis + 3, marker.axis);
    marker.radius = record.radius > 0.0f ? record.radius : 0.0f;
    // Clamped in float before the conversion: NaN and values beyond the int range have no int.
    float channel = record.channel;
    // NaN needs its own test because std::clamp would return it unchanged; infinities are handled
    // by the clamp.
    if (std::isnan(channel))
        channel = 1.0f;
    channel = std::clamp(channel, 1.0f, 2147483520.0f); // the largest float below 2^31
    marker.channel = std::max<std::int32_t>(1, static_cast<std::int32_t>(channel));
    return marker;
}

void viewDrawToolCylinder(const float base[3], const float axis[3], float length, float diameter, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b)
{
    // Written as negated comparisons so that NaN is rejected together with zero and negative
    // sizes.
    if (!(length > 0.0f) || !(diameter > 0.0f))
        return;
    const Frame f(unitAxis(axis, true));
    const double radius = diameter / 2.0;
    const Vec bottom{base[0], base[1], base[2]};
    const Vec top = bottom + f.a * length;
    glColor4ub(r, g, b, 255);
    glBegin(GL_QUAD_STRIP);
    // The last step repeats the first direction, which closes the strip: 25 vertex pairs make 24
    // faces.
    for (int i = 0; i <= kRimSteps; ++i) {
        const Vec dir = f.rim(i);
        normal(dir);
        vertex(bottom + dir * radius);
        vertex(top + dir * radius);
    }
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    normal(f.a * -1.0);
    vertex(bottom);
    // Negative steps walk the rim the other way, so this disc is counter-clockwise seen from
    // below, as the top one is from above.
    for (int i = 0; i <= kRimSteps; ++i)
        vertex(bottom + f.rim(-i) * radius);
    glEnd();
    glBegin(GL_TRIANGLE_FAN);
    normal(f.a);
    vertex(top);
    for (int i = 0; i <= kRimSteps; ++i)
        vertex(top + f.rim(i) * radius);
    glEnd();
}

void viewDrawToolRevolve(const float base[3], const float axis[3], const ToolProfilePoint* profile,
                         std::size_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    if (count < 2)
        return;
    const Frame f(unitAxis(axis, false));
    const Vec origin{base[0], base[1], base[2]};
    glColor4ub(r, g, b, 255);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const double r0 = profile[k].radius, z0 = profile[k].position;
        const double r1 = profile[k + 1].radius, z1 = profile[k + 1].position;
        const double slant = std::max(std::hypot(r0 - r1, z1 - z0), 1e-6);
        glBegin(GL_QUAD_STRIP);
        for (int i = 0; i <= kRimSteps; ++i) {
            const Vec dir = f.rim(i);
            // Perpendicular to the band's slope, and outward while positions rise. From radius 0
            // at 0 to radius 5 at 5 it is 0.707 outward and 0.707 back towards the tip. The lower
            // bound on slant avoids dividing by zero when two points coincide.
            normal((f.a * (r0 - r1) + dir * (z1 - z0)) * (1.0 / slant));
            vertex(origin + f.a * z0 + dir * r0);
            vertex(origin + f.a * z1 + dir * r1);
        }
        glEnd();
    }
    const double firstRadius = profile[0].radius;
    // A profile that starts on the axis already closes in a point and needs no disc.
    if (firstRadius > 1e-6) {
        const Vec centre = origin + f.a * static_cast<double>(profile[0].position);
        glBegin(GL_TRIANGLE_FAN);
        normal(f.a * -1.0);
        vertex(centre);
        for (int i = 0; i <= kRimSteps; ++i)
            vertex(centre + f.rim(-i) * firstRadius);
        glEnd();
    }
}

bool viewHasChannelTools(const ToolpathView& view)
{
    return !view.tool.channelTools.empty();
}

void viewDrawTool(ToolpathView& view, int width, int height, float)
{
    const ToolDisplay& tool = view.tool;
    if (!tool.shown)
        return;
    // Tested before placed, so markers show even when no single tool is placed, and they replace
    // the tool model.
    if (!tool.channelTools.empty()) {
        for (const ChannelMarker& marker : tool.channelTools) {
            std::uint8_t rgb[3];
            toolChannelColor(marker.channel, rgb);
            viewDrawScreenDisc(marker.position, width, height, 9.0f, rgb[0], rgb[1], rgb[2], false);
        }
        return;
    }
    if (!tool.placed)
        return;
    if (tool.diameter <= 0.0f) {
        viewDrawScreenDisc(tool.position, width, height, 5.0f, kCutterColor[0], kCutterColor[1], kCutterColor[2],
                           false);
        return;
    }
    drawLitTool(tool);
}

} // namespace velmo
