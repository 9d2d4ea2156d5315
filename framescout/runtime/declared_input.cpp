/*
 * Parses the model bytes and returns the shape of the first graph input that is not also an
 * initialiser; that input alone decides, and an unsuitable one ends the search.
 */
#include "runtime/declared_input.h"

#include <climits>
#include <set>
#include <string>

#include <onnx/onnx_pb.h>

namespace framescout::platform {

std::optional<std::array<std::int64_t, 4>> declaredInputShape(const std::vector<char>& bytes) {
    onnx::ModelProto model;
    // ParseFromArray takes its length as an int, so larger sizes are turned away before the cast.
    if (bytes.size() > INT_MAX ||
        !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    std::set<std::string> constants;
    for (const auto& t : model.graph().initializer()) constants.insert(t.name());
    for (const onnx::ValueInfoProto& input : model.graph().input()) {
        if (constants.count(input.name()) != 0) continue;
        const auto& shape = input.type().tensor_type().shape();
        if (shape.dim_size() != 4) return std::nullopt;
        std::array<std::int64_t, 4> dims{};
        for (int i = 0; i < 4; ++i) {
            const std::int64_t d = shape.dim(i).dim_value();
            // A dimension may carry a symbolic name instead of a number: [1, 3, 480, 640] is
            // returned, [N, 3, 480, 640] gives nullopt.
            if (!shape.dim(i).has_dim_value() || d < 1 || d > 65536) return std::nullopt;
            dims[static_cast<std::size_t>(i)] = d;
        }
        return dims;
    }
    return std::nullopt;
}

}  // namespace framescout::platform
