#pragma once
// The model handler: loads the detector and the classifier in the background and runs them.

#include <memory>
#include <string>
#include <vector>

#include "detection/model_load_state.h"
#include "imaging/image.h"
#include "runtime/model_runtime.h"

namespace framescout {

class ImageDetection;
class ImageClassify;
class ImageDetectionInput;
class ImageClassifyInput;

// Owns the detector and the classifier and runs them. Create it with std::make_shared: the
// background load holds the handler weakly, so a handler that is gone ends the load.
// Name kept from the external interface (spelling included), as is modelAvilable below.
class ZVModelHanlder : public std::enable_shared_from_this<ZVModelHanlder> {
 public:
    ZVModelHanlder();
    virtual ~ZVModelHanlder();
    ZVModelHanlder(const ZVModelHanlder&) = delete;
    ZVModelHanlder& operator=(const ZVModelHanlder&) = delete;

    // Paths of the detector's and the classifier's compiled model folders. Returns at once;
    // both load on the user-interactive queue.
    virtual void initModel(const std::string& detectModel, const std::string& classifyModel);
    // True once both models are loaded. Name kept from the external interface.
    virtual bool modelAvilable() const;
    // Detection rows for the image, in the image's own units, or invalidStrs.
    virtual std::vector<std::string> processDetectModel(const platform::Image& image) const;
    // The classifier's values, invalidClassifyValues on failure, empty before it is loaded.
    virtual std::vector<float> processClassifyModel(const platform::Image& image) const;
    // The same from inputs already at the models' sizes; the detector's rows are mapped back
    // to a detector image of the size given.
    std::vector<std::string> processDetectInput(const ImageDetectionInput& input,
                                                platform::Size detectorImageSize) const;
    std::vector<float> processClassifyInput(const ImageClassifyInput& input) const;

    // Where the background load stands; Idle until initModel.
    ModelLoadState loadState() const { return loadTracker_.state(); }
    // A load that cannot start (a model folder missing) is reported as failed without one.
    void markLoadFailed(const std::string& file, const std::string& reason) {
        loadTracker_.failed(file, reason);
    }

    const std::vector<std::string>& invalidStrs() const { return invalidStrs_; }
    // Part of the handler's surface; no operation answers with it.
    const std::vector<std::string>& busyInvalidStrs() const { return busyInvalidStrs_; }
    const std::vector<float>& invalidClassifyValues() const { return invalidClassifyValues_; }

 private:
    virtual std::vector<std::string> yolov5Inference(const platform::MultiArray& predictions,
                                                     float imgWidth, float imgHeight) const;
    virtual std::vector<std::string> afterProcessing(const platform::MultiArray& predictions,
                                                     float imgWidth, float imgHeight,
                                                     platform::FloatBufferView bufferPointer) const;
    static void loadModels(const std::weak_ptr<ZVModelHanlder>& weakSelf,
                           const std::string& detectModel, const std::string& classifyModel);
    static void loadBoth(const std::weak_ptr<ZVModelHanlder>& weakSelf,
                         const std::string& detectModel, const std::string& classifyModel);

    const std::vector<std::string> invalidStrs_;
    const std::vector<std::string> busyInvalidStrs_;
    const std::vector<float> invalidClassifyValues_;
    // Written once by the loading task, read by any worker: accessed only through
    // std::atomic_load / std::atomic_store.
    std::shared_ptr<const ImageDetection> imageDetection_;
    std::shared_ptr<const ImageClassify> imageClassify_;
    ModelLoadTracker loadTracker_;
};

}  // namespace framescout
