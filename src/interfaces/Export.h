#pragma once

// DOV_API marks what the shared library exports; everything else is hidden.
#if defined(_WIN32)
#if defined(DOV_BUILDING_LIBRARY)
#define DOV_API __declspec(dllexport)
#else
#define DOV_API __declspec(dllimport)
#endif
#else
#define DOV_API __attribute__((visibility("default")))
#endif
