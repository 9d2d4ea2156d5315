/*
 * Runs an addon's native code against an in-memory Node-API, with no JavaScript engine. The env
 * owns the values, deferreds and works handed out as raw handles, and also holds the pending
 * exception, the last error and the failures a test has injected. Many calls look for an injected
 * failure first, before they change anything else. Asynchronous work stays idle after queueing
 * until the test calls RunQueuedWork, which executes and completes it on the calling thread.
 */
#include "fake_node_api.h"

#include <cmath>
#include <cstring>

namespace {

using Kind = napi_value__::Kind;

// Process-wide rather than per env, because registration receives no env. A later registration
// replaces the earlier one.
const napi_module* g_registered = nullptr;

// Success clears the last error too, so a caller must fetch the error details before making
// another call that ends here.
napi_status Ok(napi_env env) {
    env->lastError = napi_extended_error_info{};
    return napi_ok;
}

// The record is reset before the code is set, so no message from an earlier error stays beside the
// new code.
napi_status Fail(napi_env env, napi_status status) {
    env->lastError = napi_extended_error_info{};
    env->lastError.error_code = status;
    return status;
}

// The status an injected failure gives this call, if one is due.
std::optional<napi_status> Injected(napi_env env, const char* function) {
    // Only the first entry for a function is consulted in a call. With skip 2 the first two calls
    // pass, the third fails and the entry is erased, so later calls succeed unless another entry
    // names the function.
    for (auto it = env->failures.begin(); it != env->failures.end(); ++it) {
        if (it->function != function) continue;
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        const napi_status status = it->status;
        env->failures.erase(it);
        return status;
    }
    return std::nullopt;
}

// Each value has its own heap allocation, so the returned handle stays valid while the env's list
// grows.
napi_value NewValue(napi_env env, Kind kind) {
    env->values.push_back(std::make_unique<napi_value__>());
    env->values.back()->kind = kind;
    return env->values.back().get();
}

// A null handle counts as the wrong kind, so the callers report a type error instead of
// dereferencing it.
bool Is(napi_value value, Kind kind) {
    return value != nullptr && value->kind == kind;
}

}  // namespace

// Returns from the enclosing function, so it has to stand before that function's side effects. The
// do-while form makes it a single statement that takes a semicolon.
#define FAKE_INJECT(env, name)                       \
    do {                                             \
        if (auto injected = Injected((env), name)) { \
            return Fail((env), *injected);           \
        }                                            \
    } while (0)

extern "C" {

napi_status napi_get_last_error_info(node_api_basic_env env,
                                     const napi_extended_error_info** result) {
    // Filled in on fetching, and left alone: the caller reads it through this pointer.
    const auto text = env->messages.find(env->lastError.error_code);
    // A code without an entry in messages yields a null message, so callers can be tested against
    // that case.
    env->lastError.error_message = text == env->messages.end() ? nullptr : text->second;
    *result = &env->lastError;
    return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
    *result = env->pendingException.has_value();
    return Ok(env);
}

napi_status napi_throw_error(napi_env env, const char*, const char* msg) {
    // Counted before the pending check, so refused throws show up too. The first exception is kept
    // and a second one gets napi_pending_exception.
    ++env->throwAttempts;
    if (env->pendingException) return Fail(env, napi_pending_exception);
    env->pendingException = msg ? msg : "";
    return Ok(env);
}

napi_status napi_create_object(napi_env env, napi_value* result) {
    FAKE_INJECT(env, "napi_create_object");
    *result = NewValue(env, Kind::Object);
    return Ok(env);
}

napi_status napi_create_function(napi_env env, const char*, size_t length, napi_callback cb,
                                 void* data, napi_value* result) {
    FAKE_INJECT(env, "napi_create_function");
    napi_value function = NewValue(env, Kind::Function);
    function->callback = cb;
    // Keeps the length exactly as passed, so NAPI_AUTO_LENGTH is stored as that constant and not
    // as the measured length.
    function->nameLength = length;
    function->data = data;
    *result = function;
    return Ok(env);
}

napi_status napi_set_named_property(napi_env env, napi_value object, const char* utf8name,
                                    napi_value value) {
    FAKE_INJECT(env, "napi_set_named_property");
    if (!Is(object, Kind::Object)) return Fail(env, napi_object_expected);
    // Keys keep the order of first insertion; setting a name again replaces its value without
    // listing it twice.
    if (!object->properties.count(utf8name)) object->keys.push_back(utf8name);
    object->properties[utf8name] = value;
    return Ok(env);
}

napi_status napi_create_uint32(napi_env env, uint32_t value, napi_value* result) {
    FAKE_INJECT(env, "napi_create_uint32");
    *result = fakenapi::Number(env, value);
    return Ok(env);
}

napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length,
                                    napi_value* result) {
    FAKE_INJECT(env, "napi_create_string_utf8");
    // An explicit length is used as it is, so the text may contain zero bytes.
    if (length == NAPI_AUTO_LENGTH) length = std::strlen(str);
    *result = fakenapi::String(env, std::string(str, length));
    return Ok(env);
}

napi_status napi_get_cb_info(napi_env env, napi_callback_info cbinfo, size_t* argc,
                             napi_value* argv, napi_value* this_arg, void** data) {
    FAKE_INJECT(env, "napi_get_cb_info");
    // On entry argc is the capacity of argv, on return the number of arguments passed, so the
    // slots are filled before it is overwritten. With capacity 3 and one argument, the last two
    // slots become undefined and argc becomes 1.
    if (argv != nullptr) {
        for (size_t i = 0; i < *argc; ++i) {
            argv[i] = i < cbinfo->args.size() ? cbinfo->args[i] : fakenapi::Undefined(env);
        }
    }
    *argc = cbinfo->args.size();
    if (this_arg != nullptr) *this_arg = cbinfo->thisArg;
    if (data != nullptr) *data = cbinfo->data;
    return Ok(env);
}

napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
    // Recorded before the type check, so rejected calls and length queries with a null buffer are
    // included.
    env->stringBufferSizes.push_back(bufsize);
    if (!Is(value, Kind::String)) return Fail(env, napi_string_expected);
    if (buf == nullptr) {
        *result = value->text.size();
        return Ok(env);
    }
    // One byte is kept for the terminator: "hello" into a buffer of 4 copies "hel" and reports 3.
    // A caller that needs the full length asks first with a null buffer.
    const size_t copied = bufsize == 0 ? 0 : std::min(value->text.size(), bufsize - 1);
    std::memcpy(buf, value->text.data(), copied);
    if (bufsize != 0) buf[copied] = '\0';
    if (result != nullptr) *result = copied;
    return Ok(env);
}

napi_status napi_get_value_bool(napi_env env, napi_value value, bool* result) {
    if (!Is(value, Kind::Boolean)) return Fail(env, napi_boolean_expected);
    *result = value->boolean;
    return Ok(env);
}

napi_status napi_get_value_uint32(napi_env env, napi_value value, uint32_t* result) {
    if (!Is(value, Kind::Number)) return Fail(env, napi_number_expected);
    *result = static_cast<uint32_t>(static_cast<int64_t>(value->number));
    // Going through int64_t makes negative numbers wrap: -1 reads as 4294967295, and 3.9 as 3.
    return Ok(env);
}

napi_status napi_get_value_int32(napi_env env, napi_value value, int32_t* result) {
    if (!Is(value, Kind::Number)) return Fail(env, napi_number_expected);
    *result = static_cast<int32_t>(static_cast<int64_t>(value->number));
    // Values above the signed range wrap as well: 4294967295 reads as -1.
    return Ok(env);
}

napi_status napi_create_promise(napi_env env, napi_deferred* deferred, napi_value* promise) {
    FAKE_INJECT(env, "napi_create_promise");
    env->deferreds.push_back(std::make_unique<napi_deferred__>());
    env->deferreds.back()->promise = NewValue(env, Kind::Promise);
    *deferred = env->deferreds.back().get();
    *promise = env->deferreds.back()->promise;
    return Ok(env);
}

napi_status napi_resolve_deferred(napi_env env, napi_deferred deferred, napi_value resolution) {
    // A promise settles once; a second resolve fails and leaves the first resolution in place.
    if (deferred->promise->settled) return Fail(env, napi_generic_failure);
    deferred->promise->settled = true;
    deferred->promise->resolution = resolution;
    return Ok(env);
}

napi_status napi_create_async_work(napi_env env, napi_value, napi_value async_resource_name,
                                   napi_async_execute_callback execute,
                                   napi_async_complete_callback complete, void* data,
                                   napi_async_work* result) {
    FAKE_INJECT(env, "napi_create_async_work");
    env->works.push_back(std::make_unique<napi_async_work__>());
    napi_async_work work = env->works.back().get();
    work->execute = execute;
    work->complete = complete;
    work->data = data;
    if (Is(async_resource_name, Kind::String)) work->resourceName = async_resource_name->text;
    *result = work;
    return Ok(env);
}

napi_status napi_queue_async_work(node_api_basic_env env, napi_async_work work) {
    // Only marks the work, so a test can look at the state between queueing and completion.
    work->queued = true;
    return Ok(env);
}

napi_status napi_delete_async_work(napi_env env, napi_async_work work) {
    // The object stays in the env's list, so a complete callback may delete its own work while
    // RunQueuedWork is iterating, and a test can check the flag afterwards.
    work->deleted = true;
    return Ok(env);
}

void napi_module_register(napi_module* mod) {
    // Keeps the pointer, not a copy, so the module record must outlive its use through
    // RegisteredModule.
    g_registered = mod;
}

}  // extern "C"

namespace fakenapi {

napi_value Undefined(napi_env env) {
    return NewValue(env, Kind::Undefined);
}

napi_value Number(napi_env env, double value) {
    napi_value v = NewValue(env, Kind::Number);
    v->number = value;
    return v;
}

napi_value String(napi_env env, const std::string& text) {
    napi_value v = NewValue(env, Kind::String);
    v->text = text;
    return v;
}

napi_value Boolean(napi_env env, bool value) {
    napi_value v = NewValue(env, Kind::Boolean);
    v->boolean = value;
    return v;
}

napi_value Call(napi_env env, napi_value function, const std::vector<napi_value>& args) {
    // Lives on this stack frame, so the callback info is valid only until the callback returns.
    napi_callback_info__ info;
    info.args = args;
    info.thisArg = Undefined(env);
    info.data = function->data;
    return function->callback(env, &info);
}

void RunQueuedWork(napi_env env) {
    for (const auto& work : env->works) {
        if (!work->queued || work->ran) continue;
        // Set before the callbacks run, so a work runs at most once, even if RunQueuedWork is
        // called again.
        work->ran = true;
        work->execute(env, work->data);
        // The status is napi_ok whatever execute did; a failure inside execute has to travel
        // through the work's data.
        work->complete(env, napi_ok, work->data);
    }
}

const napi_module* RegisteredModule() {
    return g_registered;
}

}  // namespace fakenapi
