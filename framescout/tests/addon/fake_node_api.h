#pragma once

// A stand-in for the Node.js host's Node-API, enough to drive the module's front without a
// JavaScript engine. It keeps the host's documented error rules: every call but
// napi_get_last_error_info rewrites the last error information (a success clears it), the
// information is filled in only when it is fetched, and a call can be made to fail on demand.

#include <node_api.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct napi_value__ {
    enum class Kind { Undefined, Number, String, Boolean, Object, Function, Promise };
    Kind kind = Kind::Undefined;
    double number = 0;
    std::string text;
    bool boolean = false;
    std::vector<std::string> keys;  // in the order they were set
    std::map<std::string, napi_value> properties;
    napi_callback callback = nullptr;
    size_t nameLength = 0;  // as given to napi_create_function
    void* data = nullptr;
    bool settled = false;
    napi_value resolution = nullptr;
};

struct napi_deferred__ {
    napi_value promise = nullptr;
};

struct napi_async_work__ {
    napi_async_execute_callback execute = nullptr;
    napi_async_complete_callback complete = nullptr;
    void* data = nullptr;
    std::string resourceName;
    bool queued = false;
    bool ran = false;
    bool deleted = false;
};

struct napi_callback_info__ {
    std::vector<napi_value> args;
    napi_value thisArg = nullptr;
    void* data = nullptr;
};

struct napi_env__ {
    napi_extended_error_info lastError{};
    std::optional<std::string> pendingException;
    int throwAttempts = 0;
    // The texts the host gives for failure statuses; a status without one has no message.
    std::map<napi_status, const char*> messages;
    // The next call of `function` fails with `status` after `skip` successful calls.
    struct Failure {
        std::string function;
        napi_status status;
        int skip;
    };
    std::vector<Failure> failures;
    // Buffer sizes handed to napi_get_value_string_utf8, in call order.
    std::vector<size_t> stringBufferSizes;

    std::deque<std::unique_ptr<napi_value__>> values;
    std::deque<std::unique_ptr<napi_deferred__>> deferreds;
    std::deque<std::unique_ptr<napi_async_work__>> works;
};

namespace fakenapi {

napi_value Undefined(napi_env env);
napi_value Number(napi_env env, double value);
napi_value String(napi_env env, const std::string& text);
napi_value Boolean(napi_env env, bool value);

// Calls a function value as JavaScript would, with these arguments.
napi_value Call(napi_env env, napi_value function, const std::vector<napi_value>& args);

// Runs every queued work item that has not run yet: execute, then complete.
void RunQueuedWork(napi_env env);

// The record given to napi_module_register while the program loaded, if any.
const napi_module* RegisteredModule();

}  // namespace fakenapi
