#pragma once
// The process-wide detector instance between the Node-API front and the model adapter.

#include <atomic>
#include <cstdint>
#include <string>

namespace framescout {

// The process-wide detector behind the JavaScript functions. It keeps the model folder, starts
// the one load of the process, and refuses detections until that load has been asked for.
// Name kept from the external interface, though no CoreML is involved here.
class KvrCoremlInstance {
 public:
    static KvrCoremlInstance& GetInstance();

    // A null directory keeps the stored one.
    void SetModelDirectory(const char* directory);
    // Asks the shared adapter to load the models; only the first call of the process does.
    void StartLoadModel();

    // Leaves `out` untouched when no load was started or the models are not ready yet. The
    // three numbers are accepted for the callers' sake and not used. Always 0.
    int32_t DetectBase64Image(int32_t first, const char* base64Text, int32_t second, int32_t third,
                              std::string& out);
    // True when `out` was filled: a negative size, no started load or unready models give false.
    bool ScreenRecordAndDetectImage(int32_t x, int32_t y, int32_t width, int32_t height,
                                    std::string& out);

    // True once the load of the process was asked for; LoadDirectory is the folder it was asked
    // for (later SetModelDirectory calls do not change it). JavaScript thread only.
    bool LoadStarted() const { return loadStarted_.load(); }
    const std::string& LoadDirectory() const { return loadDirectory_; }

    // Part of the exported surface; nothing in the module calls it.
    void Log(const char* message);

    KvrCoremlInstance(const KvrCoremlInstance&) = delete;
    KvrCoremlInstance& operator=(const KvrCoremlInstance&) = delete;

 private:
    KvrCoremlInstance() = default;

    // Written on the JavaScript thread, read by the workers.
    std::atomic<bool> loadStarted_{false};
    // Touched only on the JavaScript thread.
    std::string modelDirectory_;
    std::string loadDirectory_;
};

}  // namespace framescout
