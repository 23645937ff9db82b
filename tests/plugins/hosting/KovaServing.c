/* A plug-in that speaks only Kova and really serves instantiation. At load it opens one channel and registers the
 * instance "plugin.serving" on it. It answers "instance_checkFunctionSupport", "plugin_getInstantiationParameterInfo"
 * and "plugin_instantiate" with result words that the test hands it through kovaServingSetResult, and keeps a copy
 * of every "plugin_instantiate" request, which the test reads through kovaServingRequest and frees through
 * kovaServingReset. */
#include <stdlib.h>
#include <string.h>

#include "interfaces/Export.h"
#include "kova/instance/KovaPluginInterface.h"

enum { kKinds = 3, kMaxKept = 8, kMaxWords = 64 };

static const char* const kMethods[kKinds] = {"instance_checkFunctionSupport", "plugin_getInstantiationParameterInfo",
                                             "plugin_instantiate"};
static uint64_t* results[kKinds];
static size_t resultWords[kKinds];
static uint64_t* kept[kMaxKept];
static size_t keptCount;

static KovaPluginCallbacks host;
static uint64_t channelId;

static uint64_t header(uint64_t kind, size_t words) {
    return (kind << 56) | (0x20ULL << 48) | words;
}

static size_t messageWords(const uint64_t* message) {
    return (size_t)(message[0] & 0xFFFFFFFFFFFFULL);
}

static int contains(const uint64_t* message, const char* text) {
    const size_t bytes = messageWords(message) * 8;
    const size_t length = strlen(text);
    const char* data = (const char*)message;
    for (size_t at = 24; at + length <= bytes; ++at) {
        if (memcmp(data + at, text, length) == 0) {
            return 1;
        }
    }
    return 0;
}

DOV_API void kovaServingSetResult(int kind, const uint64_t* words, size_t count) {
    if (kind < 0 || kind >= kKinds) {
        return;
    }
    free(results[kind]);
    results[kind] = (uint64_t*)malloc(count * 8);
    memcpy(results[kind], words, count * 8);
    resultWords[kind] = count;
}

/* The index-th "plugin_instantiate" request received, or null. */
DOV_API const uint64_t* kovaServingRequest(size_t index) {
    return index < keptCount ? kept[index] : NULL;
}

/* Frees the results and requests kept. */
DOV_API void kovaServingReset(void) {
    for (int k = 0; k < kKinds; ++k) {
        free(results[k]);
        results[k] = NULL;
        resultWords[k] = 0;
    }
    for (size_t i = 0; i < keptCount; ++i) {
        free(kept[i]);
    }
    keptCount = 0;
}

static void keep(const uint64_t* message) {
    if (keptCount < kMaxKept) {
        const size_t bytes = messageWords(message) * 8;
        kept[keptCount] = (uint64_t*)malloc(bytes);
        memcpy(kept[keptCount], message, bytes);
        ++keptCount;
    }
}

/* The short string form: length in the low byte, characters from the second byte on. */
static size_t putString(uint64_t* at, const char* text) {
    const size_t length = strlen(text);
    const size_t count = length / 8 + 1;
    memset(at, 0, count * 8);
    at[0] = length | 0x2000000000000000ULL;
    memcpy((char*)at + 1, text, length);
    return count;
}

static void registerInstance(void) {
    uint64_t w[kMaxWords];
    size_t n = 0;
    w[n++] = 0;
    w[n++] = 1;
    w[n++] = 0;
    n += putString(w + n, "instanceRegistry_registerInstance");
    const size_t object = n;
    w[n++] = 0;
    w[n++] = 3;
    n += putString(w + n, "instId");
    w[n++] = 0;
    n += putString(w + n, "instName");
    n += putString(w + n, "plugin.serving");
    n += putString(w + n, "channelId");
    w[n++] = channelId;
    w[object] = 0xB000000000000000ULL | (n - object);
    w[0] = header(0xE0, n);
    host.handleMessage(host.context, w);
}

static int32_t receive(void* context, const uint64_t* message) {
    (void)context;
    if (message[0] >> 56 != 0xE0) {
        return 0;
    }
    int kind = -1;
    for (int k = 0; k < kKinds && kind < 0; ++k) {
        if (contains(message, kMethods[k])) {
            kind = k;
        }
    }
    if (kind == 2) {
        keep(message);
    }
    const size_t count = kind >= 0 ? resultWords[kind] : 0;
    uint64_t* answer = (uint64_t*)malloc((5 + count) * 8);
    answer[1] = message[1];
    answer[2] = message[1] >> 32;
    answer[3] = 0;
    if (count != 0) {
        memcpy(answer + 4, results[kind], count * 8);
    } else {
        answer[4] = 0xCD00000000000000ULL; /* null */
    }
    answer[0] = header(0xE2, count != 0 ? 4 + count : 5);
    host.handleMessage(host.context, answer);
    free(answer);
    return 0;
}

DOV_API void kovaInitPlugin(const KovaPluginCallbacks* callbacks) {
    host = *callbacks;
    KovaPluginChannel channel;
    channel.reserved = 0;
    channel.messageFunction = &receive;
    channel.messageContext = NULL;
    if (host.registerChannel(host.context, &channel, &channelId) == 0) {
        registerInstance();
    }
}
