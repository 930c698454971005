/*
 * sigweave: Dolby Vision TV-led output tunnelled through 8-bit RGB HDMI.
 *
 * The host-facing C interface of sigweave.dll. All functions use the C calling convention and are
 * exported by their undecorated names. Integer results are 32-bit.
 */
#ifndef SIGWEAVE_H
#define SIGWEAVE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(SIGWEAVE_BUILDING)
#define SWV_API __declspec(dllexport)
#else
#define SWV_API __declspec(dllimport)
#endif
#define SWV_CALL __cdecl
#else
#define SWV_API __attribute__((visibility("default")))
#define SWV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version of this library: always 8. */
#define SWV_API_VERSION 8

/* Returns SWV_API_VERSION. May be called before anything else. */
SWV_API int32_t SWV_CALL swv_api_version(void);

/* Writes text to the library's log file only (never to the host's log callback). Null is ignored. */
SWV_API void SWV_CALL swv_log(const char* text);

#ifdef __cplusplus
}
#endif

#endif /* SIGWEAVE_H */
