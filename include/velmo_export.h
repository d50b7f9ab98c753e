/* Marks the C entry points that the libraries export. */
#ifndef VELMO_EXPORT_H
#define VELMO_EXPORT_H

#if defined(_WIN32)
#define VELMO_API __declspec(dllexport)
#else
#define VELMO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define VELMO_EXTERN_C extern "C"
#else
#define VELMO_EXTERN_C
#endif

#endif
