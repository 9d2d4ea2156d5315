// The module's face to Node.js: registration, argument reading, async work and promises.
// No detection logic lives here; every request goes to KvrCoremlInstance.
#include <node_api.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "addon/exports_extension.h"
#include "addon/kvr_coreml_instance.h"
#include "system/page_memory.h"

using framescout::KvrCoremlInstance;

namespace {

// Big enough for a base64 screenshot of a 5K display; the string conversion keeps one byte of
// the length it is given for the NUL, so at most kDetectTextBytes - 2 bytes of text are taken.
constexpr size_t kDetectTextBytes = 33177600;
constexpr size_t kDetectTextLimit = kDetectTextBytes - 1;

// What every call that answers through a promise carries: its work item, its deferred, the
// answer filled on the worker thread, and how the record is freed.
struct PromiseWork {
    napi_async_work work;
    napi_deferred deferred;
    std::string result;
    void (*release)(PromiseWork*);
};

struct DetectWork : PromiseWork {
    // detect's flag and numbers are read as the function's surface defines them; none is used.
    bool flag;
    uint32_t first;
    uint32_t second;
    uint32_t third;
    char text[kDetectTextBytes];
};

struct CaptureWork : PromiseWork {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The 33 MB buffer comes as fresh zero pages of its own, so a short text only touches the
// pages it is copied into, and all of them go back to the system with the record. (From the C
// heap, a record would be cleared by hand whenever it reuses a freed one's memory, touching
// every page.) The placement new leaves the plain fields zero.
template <typename Work>
void DeleteWork(Work* work) {
    if (!work) return;
    work->~Work();
    framescout::platform::releaseBuffer(work, sizeof(Work));
}

template <typename Work>
Work* NewWork() {
    void* memory = framescout::platform::allocateZeroedBuffer(sizeof(Work));
    if (!memory) return nullptr;
    Work* work = new (memory) Work;
    work->release = [](PromiseWork* done) { DeleteWork(static_cast<Work*>(done)); };
    return work;
}

// The status test for the calls whose failure must reach JavaScript: throws an Error with the
// host's own message unless an exception is already on its way.
bool StatusOk(napi_env env, napi_status status) {
    if (status == napi_ok) return true;
    const napi_extended_error_info* info = nullptr;
    napi_get_last_error_info(env, &info);
    // The host rewrites the error information on the next call, napi_is_exception_pending
    // included; the message itself is a static text, so its address is kept before that call.
    const char* message = info ? info->error_message : nullptr;
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (!pending) napi_throw_error(env, nullptr, message ? message : "empty error message");
    return false;
}

void ResolveWithString(napi_env env, napi_deferred deferred, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    napi_resolve_deferred(env, deferred, value);
}

// The one completion callback of both kinds of work, on the JavaScript thread.
void promiseCompleteCB(napi_env env, napi_status, void* data) {
    auto* work = static_cast<PromiseWork*>(data);
    ResolveWithString(env, work->deferred, work->result);
    napi_delete_async_work(env, work->work);
    work->release(work);
}

void QueueWork(napi_env env, const char* resourceName, napi_async_execute_callback execute,
               PromiseWork* work) {
    napi_value name = nullptr;
    napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name);
    napi_create_async_work(env, nullptr, name, execute, promiseCompleteCB, work, &work->work);
    napi_queue_async_work(env, work->work);
}

void detectExecuteCB(napi_env, void* data) {
    auto* work = static_cast<DetectWork*>(static_cast<PromiseWork*>(data));
    std::string out;
    KvrCoremlInstance::GetInstance().DetectBase64Image(
        static_cast<int32_t>(work->first), work->text, static_cast<int32_t>(work->second),
        static_cast<int32_t>(work->third), out);
    work->result = std::move(out);
}

napi_value Detect(napi_env env, napi_callback_info info) {
    size_t argc = 5;
    napi_value argv[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);

    DetectWork* work = NewWork<DetectWork>();
    if (!work) {
        napi_throw_error(env, nullptr, "out of memory");
        return nullptr;
    }
    size_t length = 0;
    napi_get_value_string_utf8(env, argv[0], work->text, kDetectTextLimit, &length);
    if (length == 0) {
        DeleteWork(work);
        napi_throw_error(env, nullptr, "image data is empty");
        return nullptr;
    }
    napi_value promise = nullptr;
    if (!StatusOk(env, napi_create_promise(env, &work->deferred, &promise))) {
        DeleteWork(work);
        return nullptr;
    }
    napi_get_value_bool(env, argv[1], &work->flag);
    napi_get_value_uint32(env, argv[2], &work->first);
    napi_get_value_uint32(env, argv[3], &work->second);
    napi_get_value_uint32(env, argv[4], &work->third);

    QueueWork(env, "Detect", detectExecuteCB, work);
    return promise;
}

napi_value Init(napi_env env, napi_callback_info info) {
    size_t argc = 4;
    napi_value argv[4] = {nullptr, nullptr, nullptr, nullptr};
    if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok || argc < 2) {
        napi_throw_error(env, nullptr, "Expected two arguments");
        return nullptr;
    }
    // The whole text, however long. A first argument that is not a string gives an empty
    // directory.
    std::string directory;
    size_t length = 0;
    if (napi_get_value_string_utf8(env, argv[0], nullptr, 0, &length) == napi_ok) {
        std::string text(length + 1, '\0');
        if (napi_get_value_string_utf8(env, argv[0], text.data(), text.size(), &length) ==
            napi_ok) {
            text.resize(length);
            directory = std::move(text);
        }
    }
    uint32_t unused = 0;
    napi_get_value_uint32(env, argv[1], &unused);

    KvrCoremlInstance& instance = KvrCoremlInstance::GetInstance();
    instance.SetModelDirectory(directory.c_str());
    instance.StartLoadModel();

    napi_value one = nullptr;
    if (!StatusOk(env, napi_create_uint32(env, 1, &one))) return nullptr;
    return one;
}

napi_value AdjustThreshold(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    // The thresholds are fixed; the arguments are read for compatibility and dropped.
    int32_t first = 1;
    int32_t second = 2;
    napi_get_value_int32(env, argv[0], &first);
    napi_get_value_int32(env, argv[1], &second);

    napi_value one = nullptr;
    if (!StatusOk(env, napi_create_uint32(env, 1, &one))) return nullptr;
    return one;
}

void addCaptureScreenExecuteCB(napi_env, void* data) {
    if (!data) return;
    auto* work = static_cast<CaptureWork*>(static_cast<PromiseWork*>(data));
    // Edges far apart wrap like 32-bit integers and then read as a negative size.
    const auto width = static_cast<int32_t>(static_cast<uint32_t>(work->right) -
                                            static_cast<uint32_t>(work->left));
    const auto height = static_cast<int32_t>(static_cast<uint32_t>(work->bottom) -
                                             static_cast<uint32_t>(work->top));
    std::string out;
    if (KvrCoremlInstance::GetInstance().ScreenRecordAndDetectImage(work->left, work->top, width,
                                                                    height, out)) {
        work->result = std::move(out);
    }
}

napi_value CaptureScreenRect(napi_env env, napi_callback_info info) {
    size_t argc = 4;
    napi_value argv[4] = {nullptr, nullptr, nullptr, nullptr};
    napi_value thisArg = nullptr;
    napi_get_cb_info(env, info, &argc, argv, &thisArg, nullptr);
    if (argc < 4) {
        napi_throw_error(env, nullptr, "Expected four arguments: left, top, right, bottom");
        return nullptr;
    }
    napi_deferred deferred = nullptr;
    napi_value promise = nullptr;
    if (!StatusOk(env, napi_create_promise(env, &deferred, &promise))) return nullptr;

    CaptureWork* work = NewWork<CaptureWork>();
    if (!work) {
        // The promise exists already and must not be left hanging.
        ResolveWithString(env, deferred, std::string());
        return promise;
    }
    work->deferred = deferred;
    napi_get_value_int32(env, argv[0], &work->left);
    napi_get_value_int32(env, argv[1], &work->top);
    napi_get_value_int32(env, argv[2], &work->right);
    napi_get_value_int32(env, argv[3], &work->bottom);

    QueueWork(env, "CaptureScreenRect", addCaptureScreenExecuteCB, work);
    return promise;
}

framescout::ExportsExtension g_exportsExtension = nullptr;

bool SetFunction(napi_env env, napi_value target, const char* name, napi_callback callback) {
    napi_value function = nullptr;
    if (!StatusOk(
            env, napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function))) {
        return false;
    }
    return StatusOk(env, napi_set_named_property(env, target, name, function));
}

}  // namespace

void framescout::SetExportsExtension(ExportsExtension extension) {
    g_exportsExtension = extension;
}

// The host's exports object is not used: the module answers with an object of its own.
// Name kept as the companion application's module knows it (spelling included).
napi_value create_detecotor(napi_env env) {
    napi_value exports = nullptr;
    if (!StatusOk(env, napi_create_object(env, &exports))) return nullptr;
    if (!SetFunction(env, exports, "detect", Detect) || !SetFunction(env, exports, "init", Init) ||
        !SetFunction(env, exports, "adjustThreshold", AdjustThreshold) ||
        !SetFunction(env, exports, "captureScreenRect", CaptureScreenRect)) {
        return nullptr;
    }
    return exports;
}

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value) {
    napi_value exports = create_detecotor(env);
    // The promise API's functions join the object without being listed by it.
    if (exports && g_exportsExtension && !g_exportsExtension(env, exports)) return nullptr;
    return exports;
}

namespace {

napi_module g_module = {
    1,                        // nm_version
    0,                        // nm_flags
    "framescout_node",        // nm_filename
    napi_register_module_v1,  // nm_register_func
    "framescout_arm64_mac",   // nm_modname
    nullptr,                  // nm_priv
    {nullptr, nullptr, nullptr, nullptr},
};

// Hosts that look for a module registered while the library loads find it this way; the others
// call napi_register_module_v1 by name.
__attribute__((constructor)) void RegisterAtLoad() {
    napi_module_register(&g_module);
}

}  // namespace
