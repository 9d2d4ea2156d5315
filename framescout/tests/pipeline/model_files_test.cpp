// What stands where a model file should be: only a regular file is ever opened and read, so a
// directory, a fifo or a device gives an error at once and never blocks or throws.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "detection/zv_model_handler.h"
#include "system/files.h"
#include "runtime/model_runtime.h"
#include "queue_gate.h"
#include "test_support.h"

using framescout::ZVModelHanlder;
namespace platform = framescout::platform;

namespace {

// A scratch folder, removed with everything in it.
class ScratchFolder {
 public:
    ScratchFolder() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/fs_model_files_XXXXXX";
        path_ = mkdtemp(name);
    }
    // rm unlinks a symbolic link or a fifo without opening it, so cleaning up neither touches
    // /dev/zero nor blocks.
    ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // Only joins the names; nothing is created at the path.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
    std::string path_;
};

struct NotAFile {
    const char* what;
    // Returns whether the system call succeeded. The path must not exist yet, or the call fails.
    std::function<bool(const std::string&)> make;  // builds it at the path
};

// Each entry defeats a plain open and read in its own way: a directory opens but cannot be read, a
// fifo without a writer blocks the open, and /dev/zero never reaches an end.
const NotAFile kNotFiles[] = {
    {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    {"a fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"a link to /dev/zero",
     [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
};

}  // namespace

TEST(ReadRegularFile, ReadsAFileWhole) {
    ScratchFolder dir;
    // The explicit length keeps the zero byte: 5 + 1 + 5 = 11. Without it the string would end at
    // "model" and the test would miss a read that stops at zeros.
    const std::string content("model\0bytes", 11);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "m.onnx", std::ios::binary) << content;
    const auto read = platform::readRegularFile(dir / "m.onnx");
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(std::string(read.value().begin(), read.value().end()), content);
    std::ofstream(dir / "empty.onnx");
    // An empty file is a success with no bytes, not an error.
    EXPECT_TRUE(platform::readRegularFile(dir / "empty.onnx").value().empty());
}

TEST(ReadRegularFile, AnythingElseIsAnErrorWithoutBeingRead) {
    ScratchFolder dir;
    int n = 0;
    for (const NotAFile& c : kNotFiles) {
        // A fresh name for every case, since the earlier objects stay in the folder until the end.
        const std::string path = dir / ("model" + std::to_string(++n) + ".onnx");
        ASSERT_TRUE(c.make(path)) << c.what;
        const auto read = platform::readRegularFile(path);
        ASSERT_FALSE(read.ok()) << c.what;
        EXPECT_EQ(read.error().description, path + " is not a regular file") << c.what;
    }
    const auto missing = platform::readRegularFile(dir / "missing.onnx");
    ASSERT_FALSE(missing.ok());
    // Only the file name is required in this message; the exact wording above applies to paths
    // that exist but are no regular file.
    EXPECT_NE(missing.error().description.find("missing.onnx"), std::string::npos);
}

TEST(ModelFiles, AModelFolderWhoseFileIsNoFileFailsToLoad) {
    ScratchFolder dir;
    int n = 0;
    for (const NotAFile& c : kNotFiles) {
        const std::string folder = dir / ("Model" + std::to_string(++n) + ".mlmodelc");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(c.make(folder + "/model.onnx")) << c.what;
        const auto loaded = platform::Model::load(folder, platform::ModelConfiguration());
        ASSERT_FALSE(loaded.ok()) << c.what;
        EXPECT_NE(loaded.error().description.find("not a regular file"), std::string::npos);

        // Through the handler: logged with the folder and the reason, then not ready.
        fstest::StderrCapture log;
        auto handler = std::make_shared<ZVModelHanlder>();
        handler->initModel(folder, fstest::classifierPath());
        // The load runs on a queue. Without waiting for it, the handler would be not ready simply
        // because nothing had run yet, and the log would still be empty.
        fstest::drainQueue();
        EXPECT_FALSE(handler->modelAvilable()) << c.what;
        // The folder appears twice: first as the model that failed, then as the start of the file
        // path in the reason.
        EXPECT_TRUE(log.contains("[Node] model load failed:" + folder + ": " + folder +
                                 "/model.onnx is not a regular file\n"))
            << log.text();
        EXPECT_TRUE(log.contains("[Node] model init exception!\n")) << c.what;
    }
}
