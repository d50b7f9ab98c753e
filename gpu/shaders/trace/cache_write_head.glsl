#version 430 compatibility
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
