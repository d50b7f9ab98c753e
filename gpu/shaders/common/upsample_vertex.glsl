#version 430 compatibility
// One triangle that covers the whole viewport, made from the vertex id alone.
void main(){ivec2 p=ivec2((gl_VertexID<<1)&2,gl_VertexID&2);gl_Position=vec4(vec2(p)*2.0-1.0,0.0,1.0);}
