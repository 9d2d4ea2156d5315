// annotateImage(bytes, boxes): the image with labelled boxes drawn, as a PNG Buffer (for the
// command line's --draw; it runs on the calling thread).
// modelStatus(): where the model load stands, without a log line (the JavaScript layer waits on
// it). detectImage(bytes, letterbox) and captureWindow(letterbox): promises that resolve with
// { rows, values, width, height, ms } or reject with an Error whose `code` names the failure.
#include "addon/pipeline_exports.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "addon/exports_extension.h"
#include "addon/kvr_coreml_instance.h"
#include "addon/model_adapter.h"
#include "addon/pipeline_request.h"
#include "detection/zv_model_handler.h"
#include "imaging/annotated_image.h"

namespace framescout {
namespace {

// One promise request, created on the JavaScript thread by DetectImage or CaptureWindow and passed
// as a raw pointer through ExecutePipeline to CompletePipeline, which frees it. The two callbacks
// run one after the other, so its fields need no lock.
struct PipelineWork {
    napi_async_work work = nullptr;
    napi_deferred deferred = nullptr;
    // Selects the source in ExecutePipeline: true captures the window and leaves bytes empty,
    // false decodes bytes.
    bool window = false;
    std::vector<std::uint8_t> bytes;
    PipelineOptions options;
    PipelineResult result;
};

// The returned words are what script compares against, so renaming one changes the interface. A
// value outside the listed phases reads as "idle".
const char* phaseName(ModelLoadPhase phase) {
    switch (phase) {
        case ModelLoadPhase::Loading:
            return "loading";
        case ModelLoadPhase::Ready:
            return "ready";
        case ModelLoadPhase::Failed:
            return "failed";
        case ModelLoadPhase::Idle:
        default:
            return "idle";
    }
}

// Holds bare pointers, which is enough because failureOf fills them with string literals only.
struct Failure {
    const char* code;
    const char* message;
};

// Ok has no case here and would come out as the capture error, so CompletePipeline tests for Ok
// before it calls this.
Failure failureOf(PipelineStatus status) {
    switch (status) {
        case PipelineStatus::NotLoaded:
            return {"ERR_FRAMESCOUT_NOT_LOADED", "the models are not loaded"};
        case PipelineStatus::Undecodable:
            return {"ERR_FRAMESCOUT_IMAGE",
                    "the image cannot be decoded (PNG, JPEG, WebP, BMP or TIFF expected)"};
        case PipelineStatus::TooLarge:
            // The pixel count is fixed text, while the check itself compares with
            // platform::kMaxDecodedPixels; a change of that limit has to be repeated here.
            return {"ERR_FRAMESCOUT_IMAGE_TOO_LARGE",
                    "the image has more than 67108864 pixels (8192 x 8192), the most the module "
                    "decodes"};
        case PipelineStatus::NoDisplay:
            return {"ERR_FRAMESCOUT_NO_DISPLAY",
                    "no display to capture from (DISPLAY is not set or the X server refused the "
                    "connection)"};
        case PipelineStatus::NoWindow:
            return {"ERR_FRAMESCOUT_NO_WINDOW",
                    "no window of the application (WM_CLASS class Zentavio) is on screen"};
        case PipelineStatus::CaptureFailed:
        default:
            return {"ERR_FRAMESCOUT_CAPTURE", "the application's window could not be captured"};
    }
}

// The length is passed explicitly, so a zero byte inside the text does not cut it short.
napi_value String(napi_env env, const std::string& text) {
    napi_value value = nullptr;
    napi_create_string_utf8(env, text.data(), text.size(), &value);
    return value;
}

napi_value Number(napi_env env, double number) {
    napi_value value = nullptr;
    napi_create_double(env, number, &value);
    return value;
}

void Set(napi_env env, napi_value object, const char* name, napi_value value) {
    napi_set_named_property(env, object, name, value);
}

// Before a load has started, the adapter is not asked for and the answer is built from a default
// ModelLoadState with an empty directory. Polling therefore does not trigger the adapter's
// creation from here.
napi_value ModelStatus(napi_env env, napi_callback_info) {
    KvrCoremlInstance& instance = KvrCoremlInstance::GetInstance();
    napi_value status = nullptr;
    napi_create_object(env, &status);
    ModelLoadState state;
    if (instance.LoadStarted()) {
        // The local shared_ptr keeps this handler alive during loadState even if setHandle puts
        // another in its place meanwhile.
        const auto handler = ModelAdapter::sharedInstance().handle();
        if (handler) state = handler->loadState();
    }
    Set(env, status, "state", String(env, phaseName(state.phase)));
    Set(env, status, "directory",
        String(env, instance.LoadStarted() ? instance.LoadDirectory() : ""));
    Set(env, status, "file", String(env, state.file));
    Set(env, status, "reason", String(env, state.reason));
    return status;
}

// Builds JavaScript values, so it may run only on the JavaScript thread; that is why
// CompletePipeline calls it and ExecutePipeline does not.
napi_value ResultObject(napi_env env, const PipelineResult& result) {
    napi_value object = nullptr;
    napi_create_object(env, &object);
    napi_value rows = nullptr;
    napi_create_array_with_length(env, result.rows.size(), &rows);
    for (size_t i = 0; i < result.rows.size(); ++i) {
        napi_set_element(env, rows, static_cast<uint32_t>(i), String(env, result.rows[i]));
    }
    napi_value values = nullptr;
    napi_create_array_with_length(env, result.values.size(), &values);
    for (size_t i = 0; i < result.values.size(); ++i) {
        // Each float is widened to a double, so script sees the float's exact value: 0.1f arrives
        // as 0.10000000149011612.
        napi_set_element(env, values, static_cast<uint32_t>(i), Number(env, result.values[i]));
    }
    Set(env, object, "rows", rows);
    Set(env, object, "values", values);
    Set(env, object, "width", Number(env, result.width));
    Set(env, object, "height", Number(env, result.height));
    Set(env, object, "ms", Number(env, result.milliseconds));
    return object;
}

// Runs on a worker thread, where JavaScript values must not be touched. The env parameter is left
// unnamed for that reason, and the outcome is stored as plain C++ data in the work.
void ExecutePipeline(napi_env, void* data) {
    auto* work = static_cast<PipelineWork*>(data);
    const ModelAdapter& adapter = ModelAdapter::sharedInstance();
    work->result = work->window ? detectApplicationWindow(adapter, work->options)
                                : detectEncodedImage(adapter, work->bytes.data(),
                                                     work->bytes.size(), work->options);
    // Assigning a new vector gives up the storage, which clear() would keep. Otherwise a large
    // file would stay in memory until the JavaScript thread gets round to CompletePipeline.
    work->bytes = std::vector<std::uint8_t>();  // the encoded file is not needed any more
}

// Back on the JavaScript thread, the unique_ptr takes over the request that Queue released and
// frees it on every path. The napi_status is not read: a result that was never filled in still
// holds the default NotLoaded, and so rejects.
void CompletePipeline(napi_env env, napi_status, void* data) {
    std::unique_ptr<PipelineWork> work(static_cast<PipelineWork*>(data));
    if (work->result.status == PipelineStatus::Ok) {
        napi_resolve_deferred(env, work->deferred, ResultObject(env, work->result));
    } else {
        const Failure failure = failureOf(work->result.status);
        napi_value error = nullptr;
        // Node-API takes the code as a JavaScript string and sets it as the error's `code`
        // property, which callers can test without parsing the message.
        napi_create_error(env, String(env, failure.code), String(env, failure.message), &error);
        napi_reject_deferred(env, work->deferred, error);
    }
    // The handle is stored inside the request, so it is deleted here, before the unique_ptr frees
    // the request at the end of the scope.
    napi_delete_async_work(env, work->work);
}

// The promise is created while the unique_ptr still owns the request, so the early return on
// failure frees it.
napi_value Queue(napi_env env, std::unique_ptr<PipelineWork> work, const char* name) {
    napi_value promise = nullptr;
    if (napi_create_promise(env, &work->deferred, &promise) != napi_ok) return nullptr;
    napi_value resource = nullptr;
    napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource);
    // The request has to outlive this call, so ownership leaves the unique_ptr here. The same
    // pointer serves as the callbacks' data and as the place where the work handle is stored.
    PipelineWork* raw = work.release();
    napi_create_async_work(env, nullptr, resource, ExecutePipeline, CompletePipeline, raw,
                           &raw->work);
    napi_queue_async_work(env, raw->work);
    return promise;
}

// Only a real boolean changes the default. undefined, null, 0 and the string "false" all leave
// letterbox true.
bool ReadLetterbox(napi_env env, napi_value value) {
    bool letterbox = true;
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    if (type == napi_boolean) napi_get_value_bool(env, value, &letterbox);
    return letterbox;
}

// The bytes of a Buffer, a typed array or an ArrayBuffer, copied: the caller may reuse its
// buffer while the work runs.
bool ReadBytes(napi_env env, napi_value value, std::vector<std::uint8_t>* bytes) {
    bool isTyped = false;
    // A Node Buffer is a Uint8Array, so it takes this branch too.
    napi_is_typedarray(env, value, &isTyped);
    if (isTyped) {
        napi_typedarray_type type;
        size_t length = 0;
        void* data = nullptr;
        napi_value arrayBuffer = nullptr;
        size_t offset = 0;
        napi_get_typedarray_info(env, value, &type, &length, &data, &arrayBuffer, &offset);
        // The length counts elements, which equals bytes only for one-byte types; a Float32Array
        // of 10 elements holds 40 bytes. Other element types are refused. The data pointer already
        // includes the view's offset, so offset is not added.
        if (type != napi_uint8_array && type != napi_uint8_clamped_array) return false;
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes->assign(begin, begin + length);
        return true;
    }
    bool isArrayBuffer = false;
    napi_is_arraybuffer(env, value, &isArrayBuffer);
    if (!isArrayBuffer) return false;
    void* data = nullptr;
    size_t length = 0;
    napi_get_arraybuffer_info(env, value, &data, &length);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->assign(begin, begin + length);
    return true;
}

// A wrong argument throws at once, before a promise exists. Later failures, such as an undecodable
// image, reject the promise instead.
napi_value DetectImage(napi_env env, napi_callback_info info) {
    // Goes in as the capacity of argv and comes out as the number of arguments the script passed.
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    auto work = std::make_unique<PipelineWork>();
    if (argc < 1 || !ReadBytes(env, argv[0], &work->bytes)) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE",
                              "detectImage expects a Uint8Array or an ArrayBuffer");
        return nullptr;
    }
    work->options.letterbox = argc < 2 || ReadLetterbox(env, argv[1]);
    return Queue(env, std::move(work), "DetectImage");
}

napi_value CaptureWindow(napi_env env, napi_callback_info info) {
    size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    auto work = std::make_unique<PipelineWork>();
    work->window = true;
    work->options.letterbox = argc < 1 || ReadLetterbox(env, argv[0]);
    return Queue(env, std::move(work), "CaptureWindow");
}

// A missing or non-numeric property leaves the initial 0 in place, so a box given as {x: 5} gets
// y, width and height 0.
double NumberProperty(napi_env env, napi_value object, const char* name) {
    napi_value value = nullptr;
    double number = 0;
    if (napi_get_named_property(env, object, name, &value) == napi_ok) {
        napi_get_value_double(env, value, &number);
    }
    return number;
}

// Asks for the length first, then copies. Node-API also writes a terminating zero, so "cat" needs
// length 3 and a buffer of 4, cut back to 3 afterwards. A label that is not a string becomes
// empty.
std::string StringProperty(napi_env env, napi_value object, const char* name) {
    napi_value value = nullptr;
    if (napi_get_named_property(env, object, name, &value) != napi_ok) return "";
    size_t length = 0;
    if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return "";
    std::string text(length + 1, '\0');
    napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
    text.resize(length);
    return text;
}

// Anything but an array counts as no boxes, so the image is then encoded without any.
std::vector<platform::LabelledBox> ReadBoxes(napi_env env, napi_value list) {
    std::vector<platform::LabelledBox> boxes;
    bool isArray = false;
    napi_is_array(env, list, &isArray);
    if (!isArray) return boxes;
    uint32_t count = 0;
    napi_get_array_length(env, list, &count);
    for (uint32_t i = 0; i < count; ++i) {
        napi_value item = nullptr;
        napi_get_element(env, list, i, &item);
        napi_valuetype type = napi_undefined;
        napi_typeof(env, item, &type);
        // Elements such as null or a number are skipped without an error, so the boxes drawn can
        // be fewer than the list's length.
        if (type != napi_object) continue;
        boxes.push_back({NumberProperty(env, item, "x"), NumberProperty(env, item, "y"),
                         NumberProperty(env, item, "width"), NumberProperty(env, item, "height"),
                         StringProperty(env, item, "label")});
    }
    return boxes;
}

napi_value AnnotateImage(napi_env env, napi_callback_info info) {
    size_t argc = 2;
    napi_value argv[2] = {nullptr, nullptr};
    napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    std::vector<std::uint8_t> bytes;
    if (argc < 1 || !ReadBytes(env, argv[0], &bytes)) {
        napi_throw_type_error(env, "ERR_INVALID_ARG_TYPE",
                              "annotateImage expects a Uint8Array or an ArrayBuffer");
        return nullptr;
    }
    const auto png = platform::annotatedPng(
        bytes.data(), bytes.size(),
        argc < 2 ? std::vector<platform::LabelledBox>() : ReadBoxes(env, argv[1]));
    if (!png) {
        // annotatedPng gives no reason when it returns nothing, so each such case is reported as
        // an undecodable image.
        const Failure failure = failureOf(PipelineStatus::Undecodable);
        napi_throw_error(env, failure.code, failure.message);
        return nullptr;
    }
    napi_value buffer = nullptr;
    // Copied because png is a local whose bytes are gone after the return.
    napi_create_buffer_copy(env, png->size(), png->data(), nullptr, &buffer);
    return buffer;
}

}  // namespace

// napi_default also makes the properties read-only and not configurable, so script cannot replace
// or delete them.
bool AddPipelineExports(napi_env env, napi_value exports) {
    const napi_property_descriptor properties[] = {
        {"modelStatus", nullptr, ModelStatus, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"detectImage", nullptr, DetectImage, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"captureWindow", nullptr, CaptureWindow, nullptr, nullptr, nullptr, napi_default, nullptr},
        {"annotateImage", nullptr, AnnotateImage, nullptr, nullptr, nullptr, napi_default, nullptr},
    };
    return napi_define_properties(env, exports, sizeof properties / sizeof properties[0],
                                  properties) == napi_ok;
}

namespace {
// The module's registration finds the functions through this; a program that links the
// Node-API front without this file (the front's own tests) registers the four alone.
[[maybe_unused]] const bool installed = (SetExportsExtension(AddPipelineExports), true);
}  // namespace

}  // namespace framescout
