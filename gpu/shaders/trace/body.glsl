vec3 motionAxis(Motion m)
{
    float z = sqrt(max(0.0, 1.0 - m.a.w * m.a.w - m.b.w * m.b.w));
    return vec3(m.a.w, m.b.w, m.meta.w < 0 ? -z : z);
}
void main(){if(error!=0u)discard;color=vec4(baseColor,alpha);}
