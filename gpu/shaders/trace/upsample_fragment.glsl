#version 430 compatibility
// Upsampling of the reduced trace: the nearest texel's colour and depth; pixels without stock stay
// untouched.
uniform sampler2D colorTexture;
uniform sampler2D depthTexture;
uniform vec2 ratio;
uniform ivec4 targetViewport;
out vec4 color;
void main()
{
    ivec2 texel = ivec2((gl_FragCoord.xy - vec2(targetViewport.xy)) * ratio);
    vec4 c = texelFetch(colorTexture, texel, 0);
    if (c.a <= 0.0)
        discard;
    color = c;
    gl_FragDepth = texelFetch(depthTexture, texel, 0).r;
}
