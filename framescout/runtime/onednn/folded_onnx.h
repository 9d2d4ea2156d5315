#pragma once

// A graph for the other runtime after this one's checks and constant folding: what OpenCV dnn
// gets when a graph has an operator this runtime does not compile. Exporters leave shape
// arithmetic and Identity nodes on initialisers that OpenCV's importer cannot parse; folded,
// the same model imports there.

#include <cstddef>
#include <string>
#include <vector>

namespace framescout::platform::onednn {

struct FoldedOnnx {
    // The refusal of checkModel, or "" when the graph passes.
    std::string refusal;
    // model.onnx again with the folded constants as initialisers, the nodes left after folding
    // (each as the file wrote it) and no Identity whose output the graph does not return.
    // Empty when the graph is best read as it came (it has subgraphs) or was refused.
    std::vector<char> bytes;
};

FoldedOnnx foldForOtherRuntime(const void* bytes, std::size_t size);

}  // namespace framescout::platform::onednn
