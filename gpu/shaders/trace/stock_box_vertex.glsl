#version 430 compatibility
uniform vec3 origin;
uniform vec3 maximum;
noperspective out vec2 screenXY;
const int boxCorners[36] = int[36](0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5);
void main()
{
    int k = boxCorners[gl_VertexID % 36];
    vec3 c = vec3(k == 1 || k == 2 || k == 5 || k == 6, k == 2 || k == 3 || k == 6 || k == 7, k >= 4);
    vec3 p = mix(origin, maximum, c);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(p.x, p.z, -p.y, 1.0);
    screenXY = gl_Position.xy / gl_Position.w;
}
