#version 430 compatibility
noperspective out vec2 screenXY;
void main(){gl_Position=vec4(0.0,0.0,0.0,1.0);screenXY=vec2(0.0);}
