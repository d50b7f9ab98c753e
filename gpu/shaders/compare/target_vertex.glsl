#version 430 compatibility
// Target compare, vertex stage: a target mesh vertex of the view's stored frame placed in the stock's
// machine frame; the position comes from the fixed-function transform, so that the depth equals
// the view's depth pass and the colour pass's LEQUAL test keeps every pixel.
uniform mat4 toStock;
out vec3 stockPoint;
out vec3 stockNormal;
out vec3 viewNormal;
void main()
{
    vec3 local = vec3(gl_Vertex.x, -gl_Vertex.z, gl_Vertex.y);
    vec3 localNormal = vec3(gl_Normal.x, -gl_Normal.z, gl_Normal.y);
    stockPoint = (toStock * vec4(local, 1.0)).xyz;
    stockNormal = mat3(toStock) * localNormal;
    viewNormal = gl_NormalMatrix * gl_Normal;
    gl_Position = ftransform();
}
