#version 430 compatibility
// Spreads a reduced-size image with its depth over the viewport, one texel per block of pixels.
uniform sampler2D colorTexture;
uniform sampler2D depthTexture;
uniform vec2 ratio;
void main(){ivec2 texel=ivec2(gl_FragCoord.xy*ratio);vec4 color=texelFetch(colorTexture,texel,0);if(color.a<=0.0)discard;gl_FragColor=color;gl_FragDepth=texelFetch(depthTexture,texel,0).r;}
