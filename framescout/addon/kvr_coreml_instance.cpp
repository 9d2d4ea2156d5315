/*
 * Stands between the JavaScript functions and the shared ModelAdapter, passing a detection on only
 * when models can answer it. SetModelDirectory has to come before StartLoadModel, which hands the
 * stored folder to the adapter once and then raises loadStarted_. Both detection calls test that
 * flag first and the adapter's own readiness second; a refusal at either step logs its reason and
 * leaves the caller's text alone.
 */
#include "addon/kvr_coreml_instance.h"

#include "addon/model_adapter.h"
#include "system/system_log.h"
#include "util/temporary_scope.h"

namespace framescout {

KvrCoremlInstance& KvrCoremlInstance::GetInstance() {
    static KvrCoremlInstance instance;
    return instance;
}

void KvrCoremlInstance::SetModelDirectory(const char* directory) {
    if (directory) modelDirectory_ = directory;
}

void KvrCoremlInstance::StartLoadModel() {
    // A separate load and store suffice because starting happens on the JavaScript thread alone;
    // workers only read the flag.
    if (loadStarted_.load()) return;
    loadDirectory_ = modelDirectory_;
    {
        platform::TemporaryObjectScope scope;
        ModelAdapter::sharedInstance().loadModel(modelDirectory_.c_str());
    }
    // Set whatever the outcome: the load runs in the background and shows only as readiness.
    loadStarted_.store(true);
}

int32_t KvrCoremlInstance::DetectBase64Image(int32_t, const char* base64Text, int32_t, int32_t,
                                             std::string& out) {
    if (!loadStarted_.load()) {
        platform::systemLog("[Node] Model uninit!");
        return 0;
    }
    platform::TemporaryObjectScope scope;
    ModelAdapter& adapter = ModelAdapter::sharedInstance();
    if (!adapter.modelLoaded()) {
        platform::systemLog("[Node] Model unready!");
        return 0;
    }
    out = adapter.detectBase64Image(base64Text);
    return 0;
}

bool KvrCoremlInstance::ScreenRecordAndDetectImage(int32_t x, int32_t y, int32_t width,
                                                   int32_t height, std::string& out) {
    // Zero passes and gets the adapter's failure JSON, while a negative size, such as right 10
    // minus left 30, gives no text.
    if (width < 0 || height < 0) return false;
    if (!loadStarted_.load()) {
        platform::systemLog("[Node] Model uninit!");
        return false;
    }
    platform::TemporaryObjectScope scope;
    ModelAdapter& adapter = ModelAdapter::sharedInstance();
    if (!adapter.modelLoaded()) {
        platform::systemLog("[Node] Model unready!");
        return false;
    }
    out = adapter.recordAndDetect(platform::Rect{static_cast<double>(x), static_cast<double>(y),
                                                 static_cast<double>(width),
                                                 static_cast<double>(height)});
    return true;
}

void KvrCoremlInstance::Log(const char* message) {
    platform::systemLog("[Node] %s", message ? message : "");
}

}  // namespace framescout
