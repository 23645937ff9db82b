/* A Kova plug-in written against the C header alone. At load it opens one channel, registers the instance
 * "plugin.test" on it and tries a nested plugin_load; afterwards it answers every request with the code that the
 * nested load received, as a number. */
#include <stddef.h>
#include <string.h>

#include "kova/instance/KovaPluginInterface.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define PLUGIN_EXPORT
#endif

enum { kMaxWords = 64 };

static KovaPluginCallbacks host;
static uint64_t channelId;
static uint64_t instId;
/* What the plug-in saw: the nested load's answer, registerChannel without a function, a message that is no
 * message. */
static int64_t observed[3] = {1, 1, 1};

typedef struct Writer {
    uint64_t words[kMaxWords];
    size_t size;
} Writer;

static void putWord(Writer* w, uint64_t word) {
    w->words[w->size++] = word;
}

/* The short string form: length in the low byte, characters from the second byte on. */
static void putString(Writer* w, const char* text) {
    const size_t length = strlen(text);
    const size_t count = length / 8 + 1;
    uint64_t* first = w->words + w->size;
    memset(first, 0, count * 8);
    first[0] = length | 0x2000000000000000ULL;
    memcpy((char*)first + 1, text, length);
    w->size += count;
}

static uint64_t header(uint64_t kind, size_t words) {
    return (kind << 56) | (0x20ULL << 48) | words;
}

/* A request to instance 0 with one string argument and optionally one number argument. */
static void sendRequest(uint64_t id, const char* method, const char* textName, const char* text, const char* numberName,
                        uint64_t number) {
    Writer w;
    w.size = 0;
    putWord(&w, 0);
    putWord(&w, id);
    putWord(&w, 0);
    putString(&w, method);
    const size_t object = w.size;
    putWord(&w, 0);
    putWord(&w, 0);
    putString(&w, "instId");
    putWord(&w, 0);
    putString(&w, textName);
    putString(&w, text);
    w.words[object + 1] = 2;
    if (numberName != NULL) {
        putString(&w, numberName);
        putWord(&w, number);
        w.words[object + 1] = 3;
    }
    w.words[object] = 0xB000000000000000ULL | (w.size - object);
    w.words[0] = header(0xE0, w.size);
    host.handleMessage(host.context, w.words);
}

static int32_t receive(void* context, const uint64_t* message) {
    (void)context;
    const uint64_t kind = message[0] >> 56;
    if (kind == 0xE2) {
        if (message[1] == 1 && message[3] == 0) {
            /* The result is the InstanceInfo object, whose first member is instId. */
            instId = message[7];
        } else if (message[1] == ((instId << 32) | 2)) {
            observed[0] = (int64_t)message[3];
        }
        return 0;
    }
    if (kind == 0xE0) {
        uint64_t answer[8];
        answer[0] = header(0xE2, 8);
        answer[1] = message[1];
        answer[2] = message[1] >> 32;
        answer[3] = 0;
        answer[4] = 0x8000000000000003ULL;
        memcpy(answer + 5, observed, sizeof observed);
        host.handleMessage(host.context, answer);
    }
    return 0;
}

PLUGIN_EXPORT void kovaInitPlugin(const KovaPluginCallbacks* callbacks) {
    host = *callbacks;
    KovaPluginChannel channel;
    channel.reserved = 0;
    channel.messageFunction = &receive;
    channel.messageContext = NULL;
    if (host.registerChannel(host.context, &channel, &channelId) != 0) {
        return;
    }
    sendRequest(1, "instanceRegistry_registerInstance", "instName", "plugin.test", "channelId", channelId);
    if (instId != 0) {
        sendRequest((instId << 32) | 2, "plugin_load", "path", "nested.so", NULL, 0);
    }
    KovaPluginChannel empty;
    empty.reserved = 0;
    empty.messageFunction = NULL;
    empty.messageContext = NULL;
    uint64_t unused;
    observed[1] = host.registerChannel(NULL, &empty, &unused);
    const uint64_t notAMessage[4] = {0xF000000000000004ULL, 0, 0, 0};
    observed[2] = host.handleMessage(host.context, notAMessage);
}
