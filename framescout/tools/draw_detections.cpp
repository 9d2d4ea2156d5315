// Draws the boxes of one result JSON and their class labels onto a copy of the image, so that a
// person can check a detection by eye.
//   fs_draw_detections <image> <result.json> <out.png> [caption]
// A caption (lines separated by newlines) goes into a band added below the picture, so that it
// hides none of it.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

#include "detection/bounding_box.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kDetectorSide = 640.0;
constexpr double kFailureX = 10000.0;

struct Row {
    double x, y, w, h, score;
    int cls;
};

bool ParseRow(const std::string& text, Row* row) {
    double cls = 0, one = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf", &row->x, &row->y, &row->w, &row->h,
                    &row->score, &cls, &one) != 7) {
        return false;
    }
    row->cls = static_cast<int>(cls);
    return row->x != kFailureX;
}

cv::Scalar ColourFor(int cls) {
    static const cv::Scalar kColours[] = {{60, 60, 255}, {60, 200, 60},  {255, 120, 40},
                                          {0, 200, 255}, {200, 60, 200}, {255, 255, 60}};
    return kColours[static_cast<size_t>(cls) % (sizeof kColours / sizeof kColours[0])];
}

// The picture with a black band below it holding the caption's lines in white.
cv::Mat WithCaption(const cv::Mat& image, const std::string& caption) {
    std::vector<std::string> lines;
    std::stringstream text(caption);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    constexpr int kLineHeight = 20;
    cv::Mat out(image.rows + kLineHeight * static_cast<int>(lines.size()) + 8, image.cols,
                image.type(), cv::Scalar::all(0));
    image.copyTo(out(cv::Rect(0, 0, image.cols, image.rows)));
    for (size_t i = 0; i < lines.size(); ++i) {
        const cv::Point origin(6, image.rows + kLineHeight * static_cast<int>(i + 1));
        cv::putText(out, lines[i], origin, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255),
                    1, cv::LINE_AA);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: fs_draw_detections <image> <result.json> <out.png> [caption]\n";
        return 2;
    }
    cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (image.empty()) {
        std::cerr << "cannot read image " << argv[1] << "\n";
        return 1;
    }
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json result = nlohmann::json::parse(text.str(), nullptr, false);
    if (result.is_discarded() || !result.contains("data") || !result["data"].is_array()) {
        std::cerr << "not a result JSON: " << argv[2] << "\n";
        return 1;
    }
    // Rows of an image that went through the 640 x 640 canvas are in canvas units.
    double sx = 1.0, sy = 1.0;
    if (image.cols != kDetectorSide && image.rows != kDetectorSide) {
        sx = image.cols / kDetectorSide;
        sy = image.rows / kDetectorSide;
    }
    int drawn = 0;
    for (const auto& entry : result["data"]) {
        Row row{};
        if (!entry.is_string() || !ParseRow(entry.get<std::string>(), &row)) continue;
        const cv::Rect box(cv::Point(static_cast<int>(row.x * sx), static_cast<int>(row.y * sy)),
                           cv::Size(static_cast<int>(row.w * sx), static_cast<int>(row.h * sy)));
        const cv::Scalar colour = ColourFor(row.cls);
        cv::rectangle(image, box, colour, 2);
        // The detector's own class names; a class outside them shows its number.
        const std::string name = framescout::BoundingBox(row.cls, 0.0f, {}).getClassDesc();
        char label[64];
        if (name.empty()) {
            std::snprintf(label, sizeof label, "class %d %.2f", row.cls, row.score);
        } else {
            std::snprintf(label, sizeof label, "%s %.2f", name.c_str(), row.score);
        }
        int baseline = 0;
        const cv::Size textSize =
            cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, &baseline);
        const cv::Point origin(box.x, std::max(box.y, textSize.height + 4));
        cv::rectangle(image, origin + cv::Point(0, -textSize.height - 4),
                      origin + cv::Point(textSize.width + 4, 0), colour, cv::FILLED);
        cv::putText(image, label, origin + cv::Point(2, -3), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
        ++drawn;
    }
    if (argc == 5) image = WithCaption(image, argv[4]);
    if (!cv::imwrite(argv[3], image)) {
        std::cerr << "cannot write " << argv[3] << "\n";
        return 1;
    }
    std::cout << "drew " << drawn << " boxes into " << argv[3] << "\n";
    return 0;
}
