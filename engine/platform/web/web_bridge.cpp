// The calls between the engine and the page's worker. The worker's script
// (web/engine.js) gives the module object these members:
//
//   webPost(stream, bytes)     a stream's bytes for the page
//   webKeys                    typed bytes not yet taken (an array)
//   webKeyWaiter               resolved by the worker when a key arrives
//   webSave(), webLoad()       the drives to and from IndexedDB (promises)
//   webRunEngine(args)         a second engine on the same console (a
//                              promise of its exit status)
#include "engine/platform/web/web_bridge.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, js_post, (int stream, char const* data, std::size_t size), {
    Module.webPost(stream, HEAPU8.slice(data, data + size));
});

EM_JS(std::size_t, js_take_keys, (std::uint8_t* keys, std::size_t size), {
    const waiting = Module.webKeys;
    const n = Math.min(size, waiting.length);
    for (let i = 0; i < n; ++i) HEAPU8[keys + i] = waiting[i];
    waiting.splice(0, n);
    return n;
});

EM_ASYNC_JS(void, js_wait_for_keys, (int milliseconds), {
    if (Module.webKeys.length > 0) return;
    await new Promise((resolve) => {
        const timer = setTimeout(() => { Module.webKeyWaiter = null; resolve(); }, milliseconds);
        Module.webKeyWaiter = () => { clearTimeout(timer); Module.webKeyWaiter = null; resolve(); };
    });
});

EM_ASYNC_JS(void, js_save_drives, (int wait), {
    const saving = Module.webSave();
    if (wait) await saving;
});

EM_ASYNC_JS(void, js_load_drives, (), {
    await Module.webLoad();
});

EM_ASYNC_JS(int, js_run_engine, (char const* const* args, int count), {
    const words = [];
    for (let i = 0; i < count; ++i) words.push(UTF8ToString(HEAPU32[(args >> 2) + i]));
    return await Module.webRunEngine(words);
});
// clang-format on

namespace run::platform::web {

void post(Stream stream, char const* data, std::size_t size) {
    if (size > 0) js_post(static_cast<int>(stream), data, size);
}
std::size_t take_keys(std::uint8_t* keys, std::size_t size) { return js_take_keys(keys, size); }
void wait_for_keys(int milliseconds) { js_wait_for_keys(milliseconds); }
void save_drives(Wait wait) { js_save_drives(wait == Wait::YES ? 1 : 0); }
void load_drives() { js_load_drives(); }
int run_engine(char const* const* args, int count) { return js_run_engine(args, count); }

}  // namespace run::platform::web
