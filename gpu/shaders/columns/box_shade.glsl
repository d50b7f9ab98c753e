#version 430 compatibility
// Column-box draw, shading: a fixed light over the face normal.
in vec3 normal;
uniform vec3 baseColor;
uniform float alpha;
out vec4 color;
void main()
{
    float shade = 0.35 + 0.65 * max(0.0, dot(normalize(normal), normalize(vec3(0.3, 0.7, 1.0))));
    color = vec4(baseColor * shade, alpha);
}
