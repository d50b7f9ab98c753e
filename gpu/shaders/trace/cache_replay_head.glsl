#version 430 compatibility
