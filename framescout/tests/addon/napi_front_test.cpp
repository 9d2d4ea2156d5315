// The module's Node-API front against a host whose calls can be made to fail: the status test
// of the calls whose failure must reach JavaScript, and what the front hands the host.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_node_api.h"

napi_value create_detecotor(napi_env env);
// Declared by hand so the tests can call the module's entry point directly, with a host of their
// own in place of the real one.
extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

namespace {

using fakenapi::Call;
using fakenapi::Number;
using fakenapi::String;

// A host with its own texts for some failure statuses (napi_number_expected has none).
struct Host : napi_env__ {
    Host() {
        messages = {{napi_invalid_arg, "Invalid argument"},
                    {napi_generic_failure, "Unknown failure"},
                    {napi_pending_exception, "An exception is pending"}};
    }
    // napi_env is a pointer to napi_env__, so a Host passes as the environment and the tests can
    // read its recorded state directly after a call.
    napi_env env() { return this; }
};

// Runs the whole registration again on each call. The result is null when a registration call has
// been made to fail, so it may be passed to Function only where registration is expected to
// succeed.
napi_value Exports(Host& host) {
    return napi_register_module_v1(host.env(), fakenapi::Undefined(host.env()));
}

// at() throws for a name that was not exported, which ends the test there instead of handing a
// null function to Call.
napi_value Function(napi_value exports, const char* name) {
    return exports->properties.at(name);
}

struct FailingCall {
    const char* name;
    const char* function;  // the Node-API call made to fail
    // With skip 2 the first two functions are created and the third fails. With skip 3 on
    // napi_set_named_property, three of the four exports are set and the last one fails.
    int skip;              // successful calls of it before the failing one
    napi_status status;
    const char* thrown;
    // Takes the host as an argument because each case gets a new one, and builds the exports
    // itself so that failures during registration can be provoked in the same way.
    std::function<napi_value(Host&)> invoke;
};

}  // namespace

TEST(NodeApiFront, AFailedStatusTestedCallThrowsTheHostsMessage) {
    const FailingCall cases[] = {
        {"adjustThreshold result", "napi_create_uint32", 0, napi_generic_failure, "Unknown failure",
         [](Host& h) { return Call(h.env(), Function(Exports(h), "adjustThreshold"), {}); }},
        {"init result", "napi_create_uint32", 0, napi_invalid_arg, "Invalid argument",
         [](Host& h) {
             return Call(h.env(), Function(Exports(h), "init"),
                         {String(h.env(), "/nonexistent/models"), Number(h.env(), 0)});
         }},
        {"detect promise", "napi_create_promise", 0, napi_generic_failure, "Unknown failure",
         [](Host& h) {
             return Call(h.env(), Function(Exports(h), "detect"), {String(h.env(), "QUJD")});
         }},
        {"captureScreenRect promise", "napi_create_promise", 0, napi_invalid_arg,
         "Invalid argument",
         [](Host& h) {
             napi_env e = h.env();
             return Call(e, Function(Exports(h), "captureScreenRect"),
                         {Number(e, 0), Number(e, 0), Number(e, 10), Number(e, 10)});
         }},
        {"exports object", "napi_create_object", 0, napi_generic_failure, "Unknown failure",
         [](Host& h) { return Exports(h); }},
        {"third function", "napi_create_function", 2, napi_invalid_arg, "Invalid argument",
         [](Host& h) { return Exports(h); }},
        {"last property", "napi_set_named_property", 3, napi_generic_failure, "Unknown failure",
         [](Host& h) { return Exports(h); }},
    };
    for (const FailingCall& c : cases) {
        Host host;
        // Set before the exports are built, so registration runs with the failure already waiting.
        // The cases that go on to call an exported function depend on registration not using up
        // that failure first.
        host.failures.push_back({c.function, c.status, c.skip});
        EXPECT_EQ(c.invoke(host), nullptr) << c.name;
        // The host drops an entry once it has failed the call, so one left over means the front
        // never reached that call and the case proved nothing.
        EXPECT_TRUE(host.failures.empty()) << c.name << ": the call was never made";
        // An optional without a value never equals a string, so this also fails when nothing was
        // thrown at all.
        EXPECT_EQ(host.pendingException, std::string(c.thrown)) << c.name;
        EXPECT_TRUE(host.works.empty()) << c.name << ": work queued after a failed call";
    }
}

TEST(NodeApiFront, AFailureWithoutAHostMessageThrowsEmptyErrorMessage) {
    Host host;
    napi_value adjust = Function(Exports(host), "adjustThreshold");
    // The host's message table has no entry for napi_number_expected, so the text thrown must be
    // the front's own fallback. The failure is added after the exports exist, leaving registration
    // undisturbed.
    host.failures.push_back({"napi_create_uint32", napi_number_expected, 0});
    EXPECT_EQ(Call(host.env(), adjust, {}), nullptr);
    EXPECT_EQ(host.pendingException, std::string("empty error message"));
}

TEST(NodeApiFront, AnExceptionAlreadyPendingIsLeftAlone) {
    Host host;
    napi_value adjust = Function(Exports(host), "adjustThreshold");
    // Set directly on the host, standing for an exception raised before the front sees its failed
    // status.
    host.pendingException = "thrown earlier";
    host.failures.push_back({"napi_create_uint32", napi_pending_exception, 0});
    EXPECT_EQ(Call(host.env(), adjust, {}), nullptr);
    EXPECT_EQ(host.pendingException, std::string("thrown earlier"));
    // The text alone would not reveal an attempt to throw that left the earlier exception in
    // place, so the attempts are counted as well.
    EXPECT_EQ(host.throwAttempts, 0);
}

// Checks the record handed over while the program loaded, then calls the entry point with a real
// exports object to see which object receives the functions.
TEST(NodeApiFront, RegistersUnderTheModuleNameAndBuildsItsOwnExports) {
    const napi_module* module = fakenapi::RegisteredModule();
    ASSERT_NE(module, nullptr) << "nothing registered while the program loaded";
    EXPECT_EQ(module->nm_version, 1);
    EXPECT_EQ(module->nm_flags, 0u);
    EXPECT_STREQ(module->nm_filename, "framescout_node");
    EXPECT_STREQ(module->nm_modname, "framescout_arm64_mac");
    // Ties the record to the entry point the other tests call directly: the host would run the
    // same function.
    EXPECT_EQ(module->nm_register_func, &napi_register_module_v1);
    EXPECT_EQ(module->nm_priv, nullptr);

    Host host;
    napi_value given = fakenapi::Undefined(host.env());
    // Made an object so that it could take properties. That it stays empty then shows that the
    // front fills an object of its own.
    given->kind = napi_value__::Kind::Object;
    napi_value exports = napi_register_module_v1(host.env(), given);
    ASSERT_NE(exports, nullptr);
    EXPECT_NE(exports, given);
    EXPECT_TRUE(given->keys.empty());
    // The keys are kept in the order they were set, so this fixes the order of the four names as
    // well as ruling out extra ones.
    EXPECT_EQ(exports->keys,
              (std::vector<std::string>{"detect", "init", "adjustThreshold", "captureScreenRect"}));
    for (const std::string& name : exports->keys) {
        const napi_value function = exports->properties.at(name);
        // NAPI_AUTO_LENGTH tells the host to measure the name up to its NUL, so the names given
        // must be NUL-terminated.
        EXPECT_EQ(function->nameLength, NAPI_AUTO_LENGTH) << name;
        EXPECT_EQ(function->data, nullptr) << name;
    }
    EXPECT_FALSE(host.pendingException.has_value());
}

TEST(NodeApiFront, TextBuffersHandedToTheHost) {
    Host host;
    napi_env e = host.env();
    const napi_value exports = Exports(host);
    // The folder text is taken whole: its length is asked first, then a buffer with room for
    // it and the NUL is handed over, however long the text.
    for (const std::string& folder : {std::string("/nonexistent/models"), std::string(700, 'd')}) {
        // Drops the sizes left by the previous folder, so the comparison below sees one init call.
        // The 19-character path must give 0 and then 20, the 700-character one 0 and then 701.
        host.stringBufferSizes.clear();
        Call(e, Function(exports, "init"), {String(e, folder), Number(e, 0)});
        EXPECT_EQ(host.stringBufferSizes, (std::vector<size_t>{0, folder.size() + 1}));
    }
    // One byte below the detect record's 33,177,600-byte buffer: the text keeps room for its
    // NUL within the length given.
    Call(e, Function(exports, "detect"), {String(e, "QUJD")});
    // The list still holds the sizes from the last init call, so just the newest entry is
    // compared.
    EXPECT_EQ(host.stringBufferSizes.back(), 33177599u);
    fakenapi::RunQueuedWork(e);  // the completion frees the record
}

// Follows two calls from queueing to completion. The capture passes left 100 and right 50, a width
// of 50 - 100 = -50, and the detect text yields no result either, so both promises must resolve to
// an empty string and not stay pending.
TEST(NodeApiFront, QueuedWorkResolvesItsPromiseAndIsDeleted) {
    Host host;
    napi_env e = host.env();
    const napi_value exports = Exports(host);
    const napi_value detected = Call(e, Function(exports, "detect"), {String(e, "QUJD")});
    // A negative width never reaches the detector and resolves "".
    const napi_value captured = Call(e, Function(exports, "captureScreenRect"),
                                     {Number(e, 100), Number(e, 0), Number(e, 50), Number(e, 80)});
    ASSERT_NE(detected, nullptr);
    ASSERT_NE(captured, nullptr);
    ASSERT_EQ(host.works.size(), 2u);
    EXPECT_EQ(host.works[0]->resourceName, "Detect");
    EXPECT_EQ(host.works[1]->resourceName, "CaptureScreenRect");
    // Nothing has run yet: the promise is handed back unsettled, and the queued work settles it
    // later.
    EXPECT_FALSE(detected->settled);
    fakenapi::RunQueuedWork(e);
    for (const napi_value promise : {detected, captured}) {
        ASSERT_TRUE(promise->settled);
        ASSERT_NE(promise->resolution, nullptr);
        EXPECT_EQ(promise->resolution->kind, napi_value__::Kind::String);
        EXPECT_EQ(promise->resolution->text, "");
    }
    // The fake host keeps its work items after deletion and just marks them, which is why they can
    // still be inspected here.
    for (const auto& work : host.works) EXPECT_TRUE(work->deleted);
}

// Run under AddressSanitizer, this also finds a detect record that an argument error leaves
// allocated.
TEST(NodeApiFront, ArgumentErrorsThrowBeforeAnyPromiseOrWork) {
    struct Case {
        const char* function;
        const char* thrown;
        // A function rather than a ready list, because the values belong to a host and each case
        // creates its own. An empty string, a number and a missing argument must all give detect's
        // same message, while init and captureScreenRect are each called one argument short.
        std::function<std::vector<napi_value>(napi_env)> args;
    } cases[] = {
        {"detect", "image data is empty", [](napi_env e) { return std::vector{String(e, "")}; }},
        {"detect", "image data is empty", [](napi_env e) { return std::vector{Number(e, 42)}; }},
        {"detect", "image data is empty", [](napi_env) { return std::vector<napi_value>{}; }},
        {"init", "Expected two arguments",
         [](napi_env e) { return std::vector{String(e, "/nonexistent/models")}; }},
        {"captureScreenRect", "Expected four arguments: left, top, right, bottom",
         [](napi_env e) {
             return std::vector{Number(e, 0), Number(e, 0), Number(e, 100)};
         }},
    };
    for (const Case& c : cases) {
        Host host;
        napi_value function = Function(Exports(host), c.function);
        EXPECT_EQ(Call(host.env(), function, c.args(host.env())), nullptr) << c.thrown;
        EXPECT_EQ(host.pendingException, std::string(c.thrown));
        // A deferred left here would mean a promise was created before the arguments were checked,
        // and the caller, given an exception instead, could never receive it.
        EXPECT_TRUE(host.deferreds.empty()) << c.thrown;
        EXPECT_TRUE(host.works.empty()) << c.thrown;
    }
}
