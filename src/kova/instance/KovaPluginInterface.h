/* The plain C interface between the Kova system and a plug-in library. A plug-in exports
 *
 *     void kovaInitPlugin(const KovaPluginCallbacks* callbacks);
 *
 * and talks to the system only through the callbacks. The table lives only during that call; a plug-in that calls
 * back later copies the context and the function pointers. Every result is a Kova error code, 0 for success. */
#ifndef DOV_KOVA_PLUGIN_INTERFACE_H
#define DOV_KOVA_PLUGIN_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the messages for the instances of one channel; a nonzero result is a refusal with that code. */
typedef int32_t (*KovaPluginMessageFunction)(void* context, const uint64_t* message);

/* What a plug-in registers as one channel. The first word is not read. */
typedef struct KovaPluginChannel {
    uint64_t reserved;
    KovaPluginMessageFunction messageFunction;
    void* messageContext;
} KovaPluginChannel;

typedef struct KovaPluginCallbacks {
    uint64_t reserved; /* 0 */
    void* context;     /* passed back as the first argument of every callback */
    int64_t (*registerChannel)(void* context, const KovaPluginChannel* channel, uint64_t* channelId);
    int64_t (*unregisterChannel)(void* context, uint64_t channelId);
    /* Routes one U64JSON message; the caller keeps its storage. */
    int64_t (*handleMessage)(void* context, const uint64_t* message);
    int64_t (*processAsyncMessages)(void* context, int32_t waitForMessages);
} KovaPluginCallbacks;

typedef void (*KovaPluginEntryPoint)(const KovaPluginCallbacks* callbacks);

#ifdef __cplusplus
}
static_assert(sizeof(void*) == 8, "the plug-in interface is defined for 64-bit programs");
static_assert(sizeof(KovaPluginChannel) == 24, "a channel descriptor is three 64-bit words");
static_assert(sizeof(KovaPluginCallbacks) == 48, "the callback table is six 64-bit words");
#endif

#endif
