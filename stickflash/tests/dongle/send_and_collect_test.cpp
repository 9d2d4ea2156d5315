/*
 * Pins down one SendAndCollect exchange on a scripted wire: begin the transfer, write the message,
 * read a limited number of times, cut the replies into lines, end the transfer. Each test queues
 * read outcomes in the order they will be taken, makes the call and compares the result with the
 * collected lines and the recorded events. The line test handed in by the caller decides after a
 * line whether to go on, and it runs while the exchange lock is held.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "scripted_device.h"

using namespace kelvora::sf;

using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;

TEST(SendAndCollect, EmptyMessageWritesAndReadsNothing) {
    ScriptedDevice device;
    Lines lines;
    EXPECT_EQ(device.SendAndCollect("", lines, 5, nullptr), kResultOk);
    EXPECT_EQ(device.events, (Events{"begin", "end"}));
    EXPECT_TRUE(lines.empty());
}

TEST(SendAndCollect, NonPositiveAttemptsGiveExactlyOneRead) {
    // Anything below 1 is treated as one attempt. The script is empty, so that read times out,
    // which is not a failure.
    for (std::int32_t attempts : {0, -4, 1}) {
        ScriptedDevice device;
        Lines lines;
        EXPECT_EQ(device.SendAndCollect("cmd", lines, attempts, nullptr), kResultOk);
        EXPECT_EQ(device.events, (Events{"begin", "write", "read 100", "end"})) << attempts;
    }
}

TEST(SendAndCollect, SilenceUsesEveryAttempt) {
    ScriptedDevice device;
    // The line put in beforehand shows that the call appends to the vector and does not clear it
    // first.
    Lines lines{"earlier"};
    EXPECT_EQ(device.SendAndCollect("cmd", lines, 5, nullptr), kResultOk);
    EXPECT_EQ(device.readTimeouts, (std::vector<std::int32_t>(5, 100)));
    EXPECT_EQ(lines, (Lines{"earlier"}));
    // The message goes out once; the five attempts repeat only the read.
    EXPECT_EQ(device.writes, (std::vector<Message>{"cmd"}));
}

TEST(SendAndCollect, TestStopsInTheMiddleOfAReply) {
    ScriptedDevice device;
    device.QueueReply("x\ny\nz\n");
    device.QueueReply("never read\n");
    Lines lines;
    Lines tested;
    auto test = [&](const std::string& line) {
        tested.push_back(line);
        // A line is stored before it is tested, so "y" is kept although it ends the exchange. "z"
        // from the same reply is dropped and the second reply stays queued.
        return line != "y";
    };
    EXPECT_EQ(device.SendAndCollect("cmd", lines, 5, test), kResultOk);
    EXPECT_EQ(lines, (Lines{"x", "y"}));
    EXPECT_EQ(tested, (Lines{"x", "y"}));
    EXPECT_EQ(device.readTimeouts.size(), 1u);
}

TEST(SendAndCollect, EmptyTestCollectsEveryLineOfEveryReply) {
    ScriptedDevice device;
    device.QueueReply("a\nb");
    // A time-out between replies costs an attempt but does not end the reading. The four reads
    // here are a reply, this time-out, a reply, and a time-out from the exhausted script.
    device.QueueTimeout();
    device.QueueReply("c\r\n");
    Lines lines;
    EXPECT_EQ(device.SendAndCollect("cmd", lines, 4, LineTest()), kResultOk);
    // Lines are cut at the line feed alone, so a carriage return before it stays part of the line.
    EXPECT_EQ(lines, (Lines{"a", "b", "c\r"}));
    EXPECT_EQ(device.readTimeouts.size(), 4u);
}

TEST(SendAndCollect, LoneLineFeedIsOneEmptyLine) {
    ScriptedDevice device;
    device.QueueReply("\n");
    Lines lines;
    Lines tested;
    device.SendAndCollect("cmd", lines, 1, [&](const std::string& line) {
        tested.push_back(line);
        return true;
    });
    // An empty line is still a line and is passed to the test, unlike a time-out, which adds
    // nothing.
    EXPECT_EQ(lines, (Lines{""}));
    EXPECT_EQ(tested, (Lines{""}));
}

TEST(SendAndCollect, ReadFailureKeepsEarlierLines) {
    ScriptedDevice device;
    device.QueueReply("good\n");
    device.QueueReadFailure();
    // Stays unread: the failure ends the loop with attempts left, though the transfer is still
    // ended properly.
    device.QueueReply("after\n");
    Lines lines;
    EXPECT_EQ(device.SendAndCollect("cmd", lines, 5, nullptr), kReadFailed);
    EXPECT_EQ(lines, (Lines{"good"}));
    EXPECT_EQ(device.events, (Events{"begin", "write", "read 100", "read 100", "end"}));
}

TEST(SendAndCollect, WriteFailureSkipsReading) {
    // For this call a write result of 0 is as much a failure as a negative one.
    for (std::int32_t written : {0, -1}) {
        ScriptedDevice device;
        device.SetWriteResult(written);
        device.QueueReply("unread\n");
        Lines lines;
        EXPECT_EQ(device.SendAndCollect("cmd", lines, 5, nullptr), kWriteFailed);
        EXPECT_EQ(device.events, (Events{"begin", "write", "end"}));
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(device.LockIsFree());
    }
}

TEST(SendAndCollect, HoldsTheLockOnlyWhileRunning) {
    ScriptedDevice device;
    device.QueueReply("a\n");
    bool lockedDuringTest = false;
    Lines lines;
    device.SendAndCollect("cmd", lines, 1, [&](const std::string&) {
        lockedDuringTest = !device.LockIsFree();
        return false;
    });
    EXPECT_TRUE(lockedDuringTest);
    EXPECT_TRUE(device.LockIsFree());
}

TEST(SendAndCollect, ExceptionFromTestReleasesLockWithoutEndTransfer) {
    ScriptedDevice device;
    device.QueueReply("a\n");
    Lines lines;
    EXPECT_THROW(device.SendAndCollect("cmd", lines, 1,
                                       [](const std::string&) -> bool {
                                           throw std::runtime_error("caller's own failure");
                                       }),
                 std::runtime_error);
    // No "end" is expected, since the exception leaves the call before EndTransfer is reached. The
    // lock is released all the same.
    EXPECT_EQ(device.events, (Events{"begin", "write", "read 100"}));
    EXPECT_TRUE(device.LockIsFree());
}

TEST(SendAndCollect, ReleasesTheTestBeforeReturning) {
    ScriptedDevice device;
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    LineTest test = [token](const std::string&) { return true; };
    // Leaves the copy inside the callable as the only owner, so watch expires exactly when the
    // last copy of the callable is destroyed.
    token.reset();
    Lines lines;
    // Checked within the calling expression: the argument object itself only goes away at its
    // end, so the test can only be gone here if SendAndCollect let it go.
    const bool releasedOnReturn =
        (device.SendAndCollect("cmd", lines, 1, std::move(test)), watch.expired());
    EXPECT_TRUE(releasedOnReturn);
}

TEST(SendAndCollect, ConcurrentExchangesDoNotInterleave) {
    ScriptedDevice device;
    device.QueueReply("first\n");
    device.QueueReply("second\n");
    Lines linesA;
    Lines linesB;
    // Declared outside the line test because B cannot finish until A has released the lock;
    // joining inside the callback would deadlock.
    std::thread other;
    device.SendAndCollect("A", linesA, 1, [&](const std::string&) {
        // Starts B while A still holds the lock. Without the lock, B's "begin" could land before
        // A's "end", and B could take a reply meant for A.
        other = std::thread([&] { device.SendAndCollect("B", linesB, 1, nullptr); });
        // Give the other exchange every chance to barge in if the lock did not hold it back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
    // The join must come before the checks, since B's thread writes to events and linesB.
    other.join();
    EXPECT_EQ(device.events,
              (Events{"begin", "write", "read 100", "end", "begin", "write", "read 100", "end"}));
    EXPECT_EQ(linesA, (Lines{"first"}));
    EXPECT_EQ(linesB, (Lines{"second"}));
}
