/*
 * Tests the parts of a chunked upload one at a time, along with the progress display and the path
 * functions it comes with. Input from an in-memory reader is cut by readAndChunk into a bounded
 * queue, from which the tests take the chunks; sendToStore then asks the service for an address
 * and PUTs one chunk there. Tests that need a client build their own and queue its replies before
 * the call that uses them up. The display tests draw into a temporary file and read it back once
 * the writer is destroyed. Path tests compare texts only.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "fake_transport.h"
#include "helpers/pathclean.h"
#include "helpers/terminal/live_writer.h"
#include "zentrova/upload/chunk_range.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/ztvclient.h"

using testing_support::FakeTransport;
using zentrova::ZTVClient;

namespace {

// A 64-bit type, so that products such as 16 * MiB * 20000 don't overflow an int.
constexpr int64_t MiB = 1 << 20;

using Client = testing_support::FakeClient;

// Hands out its bytes at most `step` at a time, then an optional read error.
class MemoryReader : public helpers::ReadCloser {
 public:
  // A small step forces short reads, so a caller that takes one read for a full chunk is found
  // out.
  MemoryReader(std::string bytes, size_t step, bool failAtEnd = false)
      : bytes_(std::move(bytes)), step_(step), failAtEnd_(failAtEnd) {}
  helpers::Result<size_t> Read(char* buffer, size_t size) override {
    // The error comes only after all bytes were handed out, in place of the 0 that otherwise marks
    // the end of the input.
    if (pos_ == bytes_.size() && failAtEnd_) return helpers::Fail("read input: I/O error");
    // The smallest of the caller's room, the step and what is left. With nothing left it is 0, and
    // the position never passes the end.
    size_t n = std::min({size, step_, bytes_.size() - pos_});
    bytes_.copy(buffer, n, pos_);
    pos_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t step_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

// A file that can be read again at any offset; `beforeRead` may change its
// bytes (a file edited while it is uploaded).
class ReReadableReader : public helpers::ReadCloser {
 public:
  explicit ReReadableReader(std::string bytes) : bytes(std::move(bytes)) {}
  // Fails on purpose: code that reads such a file in order, instead of by offset, makes its test
  // fail.
  helpers::Result<size_t> Read(char*, size_t) override { return helpers::Fail("read in order: not expected"); }
  bool CanReadAt() const override { return true; }
  helpers::Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset) override {
    // Runs before anything else is looked at, so a change it makes to the bytes or to failReads
    // already affects this very read.
    if (beforeRead) beforeRead(offset);
    if (failReads) return helpers::Fail("read data.bin: input/output error");
    ++reads;
    // An offset at or past the end reads 0 bytes. The check also matters for an offset beyond the
    // end, where string::copy would throw.
    if (static_cast<size_t>(offset) >= bytes.size()) return size_t{0};
    return bytes.copy(buffer, size, static_cast<size_t>(offset));
  }
  // Follows the current bytes, so it changes when a test resizes them.
  helpers::Result<int64_t> Size() override { return static_cast<int64_t>(bytes.size()); }
  std::string Name() const override { return "data.bin"; }
  void Close() override {}

  std::string bytes;
  std::function<void(int64_t offset)> beforeRead;
  bool failReads = false;
  int reads = 0;
};

// The reply of the upload-url request, with the headers the storage wants.
const char* kUploadUrlReply = R"({"url":"https://storage.example.test/up/1?sig=x","headers":{"x-kind":"chunk"}})";

// Builds a chunk that refers to the file instead of holding bytes. The chunk keeps a plain
// pointer, so the reader must outlive it.
zentrova::uploadChunk RangeOf(ReReadableReader& file, int64_t index, int64_t offset, size_t length) {
  zentrova::uploadChunk chunk;
  chunk.index = index;
  chunk.length = length;
  chunk.file = &file;
  chunk.offset = offset;
  return chunk;
}

}  // namespace

TEST(Upload, ChunkSizeBounds) {
  // Both limits are inclusive: 16777216 and 4294967296 are accepted, and one byte below or above
  // them is refused.
  struct Case {
    int64_t value;
    bool accepted;
  } cases[] = {{16 * MiB - 1, false}, {16 * MiB, true}, {67108864, true},
               {4294967296, true},    {4294967297, false}, {0, false}, {-1, false}};
  for (const auto& c : cases) {
    // A new client for each value, so the check after a refusal sees the default of 67108864 and
    // not a size stored by an earlier case.
    Client t;
    auto r = t.client.SetChunkSize(c.value);
    EXPECT_EQ(r.has_value(), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(t.client.ChunkSize, c.value);
    } else {
      EXPECT_EQ(r.error().message(), "chunk size must be between 16MB and 5GB");
      EXPECT_EQ(t.client.ChunkSize, 67108864) << "a refused value must not be stored";
    }
  }
}

TEST(Upload, WorkerCountBounds) {
  // Accepted from 1 to 100, both included. A refused count leaves the default of 10 in place.
  struct Case {
    int64_t value;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {100, true}, {101, false}, {-5, false}};
  for (const auto& c : cases) {
    Client t;
    auto r = t.client.SetNumRoutines(c.value);
    EXPECT_EQ(r.has_value(), c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(r.error().message(), "maximum number of threads must be an integer within the range of [1-100]");
      EXPECT_EQ(t.client.NumRoutines, 10);
    }
  }
}

TEST(Upload, SingleFileChunkSizeRule) {
  // The value 67108864 is taken as "no choice made" and replaced by the smallest size, from 16 MiB
  // up, that needs at most 9,999 chunks. For 16 MiB * 9999 + 1 bytes, dividing and rounding up
  // gives 16 MiB + 1. Any other request is kept, even in the last case, where it means 20,000
  // chunks.
  struct Case {
    int64_t requested, fileSize, expected;
  } cases[] = {
      {67108864, 1, 16 * MiB},                              // small files: the minimum
      {67108864, 16 * MiB * 9999, 16 * MiB},                // exactly 9,999 chunks of 16 MiB
      {67108864, 16 * MiB * 9999 + 1, 16 * MiB + 1},        // one byte more: larger chunks
      {67108864, 5497558138880, 549810795},                 // 5 TiB: ceil(size / 9999)
      {67108865, 1, 67108865},                              // any other value is kept
      {16 * MiB, 16 * MiB * 20000, 16 * MiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zentrova::singleFileChunkSize(c.requested, c.fileSize), c.expected)
        << c.requested << " " << c.fileSize;
  }
}

TEST(Upload, WorkerCountFollowsTheChunks) {
  // The result is the number of chunks, rounded up, but no more than the configured workers. One
  // byte over 16 MiB makes 2 chunks and so 2 workers; 1024 MiB makes 64 chunks, which gives 10
  // workers under a limit of 10 and 64 under a limit of 100.
  struct Case {
    int64_t size, chunkSize, routines, expected;
  } cases[] = {
      {16 * MiB, 16 * MiB, 10, 1},     {16 * MiB + 1, 16 * MiB, 10, 2}, {3 * 16 * MiB, 16 * MiB, 10, 3},
      {1024 * MiB, 16 * MiB, 10, 10},  {1024 * MiB, 16 * MiB, 100, 64}, {1, 64 * MiB, 10, 1},  // stdin placeholder
  };
  for (const auto& c : cases) {
    Client t;
    // Set directly, as SetChunkSize would refuse the sizes of 4 bytes used in other tests; here it
    // just skips the range check.
    t.client.ChunkSize = c.chunkSize;
    t.client.NumRoutines = c.routines;
    EXPECT_EQ(zentrova::workerCount(t.client, c.size), c.expected) << c.size;
  }
}

TEST(Upload, ReadAndChunkCutsTheInput) {
  // Chunks of 4 bytes. A stream hands out at most 3 bytes per read, so every
  // chunk needs more than one read to fill; a file that can be read again
  // is cut into ranges without being read at all.
  struct Case {
    std::string input;
    std::vector<std::string> chunks;
  } cases[] = {
      {"", {""}},                  // an empty input is one empty chunk
      {"a", {"a"}},
      {"abcd", {"abcd"}},          // exactly one chunk: no empty chunk after it
      {"abcde", {"abcd", "e"}},
      {"abcdefgh", {"abcd", "efgh"}},
  };
  for (const auto& c : cases) {
    for (bool rereadable : {false, true}) {
      Client t;
      t.client.ChunkSize = 4;
      // Nobody takes chunks out while the input is cut, so the queue needs room for all of them,
      // at most 2 here. With too small a queue the call would wait for ever on this one thread.
      t.client.NumRoutines = 10;
      auto queue = zentrova::makeChunkPool(t.client);
      zentrova::UploadTotal total;
      // Starts as the placeholder 1, so the check below proves that the true size was stored,
      // including 0 for the empty input.
      total.size = 1;
      MemoryReader stream(c.input, 3);
      ReReadableReader file(c.input);
      // The two readers have different types, so one side is cast to the shared base to give the
      // conditional expression a common type.
      helpers::ReadCloser& in = rereadable ? static_cast<helpers::ReadCloser&>(file) : stream;
      ASSERT_TRUE(zentrova::readAndChunk(in, *queue, total));
      // Closing comes before the loop: Pop hands out what is still queued and then reports the
      // end, where on an open queue it would wait for more.
      queue->Close();
      std::vector<std::string> got;
      int64_t expectedIndex = 1;
      while (auto chunk = queue->Pop()) {
        EXPECT_EQ(chunk->index, expectedIndex++);
        EXPECT_EQ(chunk->isRange(), rereadable);
        // A range carries only an offset and a length, so its text is cut from the input for the
        // comparison.
        got.push_back(rereadable ? c.input.substr(chunk->offset, chunk->length) : std::string(chunk->data()));
      }
      EXPECT_EQ(got, c.chunks) << "input '" << c.input << "'" << (rereadable ? " in a file" : "");
      EXPECT_EQ(total.size.load(), static_cast<int64_t>(c.input.size()));
      EXPECT_EQ(file.reads, 0);
      if (rereadable) {
        EXPECT_EQ(queue->buffersAllocated(), 0u) << "ranges need no buffer";
      }
    }
  }
}

TEST(Upload, ReadAndChunkReturnsTheReadError) {
  Client t;
  t.client.ChunkSize = 4;
  auto queue = zentrova::makeChunkPool(t.client);
  zentrova::UploadTotal total;
  total.size = 1;
  // The first chunk, "abcd", is complete before the error; "ef" is read as well, and the read
  // after it fails. What was already queued doesn't turn the failure into a success.
  MemoryReader in("abcdef", 4, /*failAtEnd=*/true);
  auto r = zentrova::readAndChunk(in, *queue, total);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read input: I/O error");
  EXPECT_EQ(total.size.load(), 1) << "the total stays unknown";
}

TEST(Upload, QueueBoundsTheBuffersInUse) {
  // Capacity 2, one slow consumer: a chunk is only filled when it fits in the
  // queue, so at most capacity + 1 in flight are ever allocated, however
  // long the input.
  Client t;
  t.client.ChunkSize = 4;
  t.client.NumRoutines = 2;
  auto queue = zentrova::makeChunkPool(t.client);
  std::string consumed;
  // Must run before the input is cut: 803 bytes make 201 chunks, far more than the queue holds, so
  // the producer has to wait for this thread again and again.
  std::thread consumer([&] {
    while (auto chunk = queue->Pop()) {
      std::this_thread::yield();
      // The bytes are copied out before the buffer is given back, since the next chunk may be read
      // into the same memory.
      consumed += chunk->data();
      queue->ReturnBuffer(std::move(chunk->buffer));
    }
  });
  zentrova::UploadTotal total;
  std::string input(4 * 200 + 3, 'x');
  // Neighbouring chunks get different letters, so a lost or swapped chunk, or a buffer reused too
  // early, changes the collected text.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  MemoryReader in(input, 4096);
  ASSERT_TRUE(zentrova::readAndChunk(in, *queue, total));
  // Ends the consumer's loop. Without it, join would wait for a thread that is itself waiting in
  // Pop. The collected text is read only after the join.
  queue->Close();
  consumer.join();
  EXPECT_EQ(consumed, input);
  EXPECT_LE(queue->buffersAllocated(), 2u + 1u);
}

TEST(Upload, ProgressLineText) {
  // Percentages and sizes are cut to one decimal: 1536 of 1048576 bytes is 0.146…%, shown as 0.1%.
  // A total of 0 counts as complete instead of being divided by, and more bytes sent than the
  // total means that the total is still the placeholder.
  struct Case {
    int64_t sent, total;
    std::string line;
  } cases[] = {
      {48 * MiB, 128 * MiB, "     37.5% (48MiB / 128MiB)\n"},
      {16 * MiB + 1, 16 * MiB + 1, "     100.0% (16MiB / 16MiB)\n"},
      {1536, 1048576, "     0.1% (1.5KiB / 1MiB)\n"},
      {0, 0, "     100.0% (0B / 0B)\n"},                             // empty standard input
      {64 * MiB, 1, "     64MiB sent, total not known yet\n"},          // standard input still being read
  };
  for (const auto& c : cases) EXPECT_EQ(zentrova::progressLine(c.sent, c.total), c.line);
}

TEST(Upload, SendToStoreAsksForTheAddressThenPutsOnlyThePrescribedHeaders) {
  Client t;
  t.transport->Reply(200, R"({"url":"https://storage.example.test/up/1?sig=x",
                             "headers":{"content-md5":"kAFQmDzST7DWlj99KOF/cg==","x-count":3}})");
  t.transport->Reply(200);
  zentrova::uploadChunk chunk;
  chunk.index = 3;
  chunk.length = 3;
  // The buffer is larger than the chunk: only the first 3 of its 8 bytes may count for the digest,
  // the size and the body.
  chunk.buffer = std::make_unique<char[]>(8);
  std::memcpy(chunk.buffer.get(), "abc", 3);
  ASSERT_TRUE(zentrova::sendToStore(t.client, "file-abc-1", chunk));
  auto seen = t.transport->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].url, "https://api.example.test/api/v2/files/file-abc-1/upload-url"
                         "?index=3&md5=900150983cd24fb0d6963f7d28e17f72&size=3");
  EXPECT_EQ(seen[0].Header("Authorization"), "Key K1");
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].url, "https://storage.example.test/up/1?sig=x");
  EXPECT_EQ(seen[1].body, "abc");
  // The same 16 bytes as the md5 value in the query above, here in base64 instead of hex. The
  // header is passed on as the service gave it.
  EXPECT_EQ(seen[1].Header("Content-Md5"), "kAFQmDzST7DWlj99KOF/cg==");
  // The client's key goes to the service only. The storage address is another host and gets just
  // the headers prescribed in the reply.
  EXPECT_FALSE(seen[1].HasHeader("Authorization"));
  EXPECT_FALSE(seen[1].HasHeader("User-Agent"));
  EXPECT_FALSE(seen[1].HasHeader("X-Count")) << "non-text header values are dropped";
}

TEST(Upload, SendToStoreRefusesAReplyWithoutAnAddress) {
  // An address that is absent, empty or not a text is refused in the same way, before any data is
  // sent.
  for (const char* reply : {R"({})", R"({"url":""})", R"({"url":7})"}) {
    Client t;
    t.transport->Reply(200, reply);
    zentrova::uploadChunk chunk;
    chunk.index = 1;
    chunk.buffer = std::make_unique<char[]>(1);
    auto r = zentrova::sendToStore(t.client, "file-abc-1", chunk);
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error().message(), "No url in response!");
    EXPECT_EQ(t.transport->Seen().size(), 1u) << "nothing is PUT";
  }
}

TEST(Upload, ARangeIsHashedThenSentFromTheFileAndReadAgainForARetry) {
  // A range longer than the digest buffer, sent through a transport that
  // takes 5 bytes at a time; the first PUT breaks, the retry re-reads it.
  // The live block hears of every byte once, as it goes, not again for the retry.
  std::string bytes = "head:" + std::string(zentrova::kDigestBufferSize + 7, 'r') + ":tail";
  // Makes the run of equal letters vary, so that blocks read from a shifted position are noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] + i % 3);
  ReReadableReader file(bytes);
  const std::string range = bytes.substr(5, bytes.size() - 10);
  Client t;
  t.transport->Reply(200, kUploadUrlReply);
  // Takes the place of a reply to the second request, the first PUT; the reply after it answers
  // the retry.
  t.transport->FailWith("Put \"https://storage.example.test/up/1?sig=x\": connection reset");
  t.transport->Reply(200);
  int64_t heard = 0;
  int calls = 0;
  const zentrova::BytesSent onSent = [&](int64_t n) {
    heard += n;
    ++calls;
  };
  ASSERT_TRUE(zentrova::sendToStore(t.client, "file-abc-1", RangeOf(file, 2, 5, range.size()), onSent));
  // Two PUTs read the range, yet the sum equals its size once: a retry must not push the progress
  // beyond the total.
  EXPECT_EQ(heard, static_cast<int64_t>(range.size()));
  EXPECT_GT(calls, 1) << "bytes are told as they are read out, not once per chunk";
  auto seen = t.transport->Seen();
  // One address request and two PUTs: the retry uses the address it already has.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].url, "https://api.example.test/api/v2/files/file-abc-1/upload-url?index=2&md5=" +
                             *zentrova::md5Hex(range) + "&size=" + std::to_string(range.size()));
  for (size_t put : {1u, 2u}) {
    EXPECT_EQ(seen[put].method, "PUT");
    EXPECT_TRUE(seen[put].body == range) << "attempt " << put << " sent other bytes";
    EXPECT_EQ(seen[put].Header("X-Kind"), "chunk");
    EXPECT_FALSE(seen[put].HasHeader("Authorization"));
  }
}

TEST(Upload, AFileThatShrinksOrFailsWhileSentFailsItsChunkWithoutRetrying) {
  struct Case {
    std::string what;
    // Cutting the file to 7 bytes leaves 5 of the 10 in the range that starts at offset 2. Setting
    // failReads makes the read itself fail. Both are faults of the local file, which sending again
    // would not cure.
    std::function<void(ReReadableReader&)> change;  // done when the PUT starts reading
    std::string message;
  } cases[] = {
      {"cut short", [](ReReadableReader& f) { f.bytes.resize(7); },
       "file data.bin changed while being read"},
      {"read error", [](ReReadableReader& f) { f.failReads = true; }, "read data.bin: input/output error"},
  };
  for (const auto& c : cases) {
    ReReadableReader file("0123456789abcdef");
    int rangeStarts = 0;
    file.beforeRead = [&](int64_t offset) {
      // The range is read from its start twice, first for the digest and then for the body.
      // Counting the reads at offset 2 lets the digest pass and changes the file just as the PUT
      // begins.
      if (offset == 2 && ++rangeStarts == 2) c.change(file);  // the first read of the body
    };
    Client t;
    t.transport->Reply(200, kUploadUrlReply);
    t.transport->Reply(200);
    auto r = zentrova::sendToStore(t.client, "file-abc-1", RangeOf(file, 1, 2, 10));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(t.transport->Seen().size(), 2u) << c.what << ": one PUT attempt, no retry";
  }
}

TEST(Upload, AFileThatShrinksBeforeItsDigestFailsBeforeAnyRequest) {
  ReReadableReader file("0123456789");
  // The range was promised 10 bytes and only 4 are left, so the digest can't be finished. As no
  // request may follow, no reply is scripted.
  file.bytes.resize(4);
  Client t;
  auto r = zentrova::sendToStore(t.client, "file-abc-1", RangeOf(file, 1, 0, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "file data.bin changed while being read");
  EXPECT_TRUE(t.transport->Seen().empty());
}

TEST(Upload, Md5OfEmptyData) { EXPECT_EQ(*zentrova::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e"); }

TEST(Upload, CreateFileIDReadsTheReply) {
  struct Case {
    int status;
    std::string body;
    // Holds the expected ID when ok is true and the expected error message otherwise. A reply with
    // status 200 still fails if its id is absent or null, and the message then quotes the whole
    // reply.
    std::string idOrError;
    bool ok;
  } cases[] = {
      {200, R"({"id":"file-A-1"})", "file-A-1", true},
      {404, "{}", "uploading file - Please check that the space-id is correct and that you have access to that Space",
       false},
      {200, R"({"name":"x"})", "No id in response!\n\nResponse: {\"name\":\"x\"}", false},
      {200, R"({"id":null})", "No id in response!\n\nResponse: {\"id\":null}", false},
  };
  for (const auto& c : cases) {
    Client t;
    t.transport->Reply(c.status, c.body);
    auto r = zentrova::createFileID(t.client, t.client.BaseURL + "/api/create_file", "{}");
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.idOrError);
  }
}

TEST(Upload, SpaceIDMustBeAnInteger) {
  // An empty text is accepted as well as a number with a sign. Refused are a sign without digits,
  // trailing characters, and a number too large for 64 bits.
  for (const char* good : {"", "12", "+12", "-3"}) EXPECT_TRUE(zentrova::checkSpaceID(good)) << good;
  for (const char* bad : {"abc", "12a", "+", "1.5", "99999999999999999999"}) {
    EXPECT_FALSE(zentrova::checkSpaceID(bad)) << bad;
  }
}

TEST(LiveWriter, RowsOfABlock) {
  // Each line takes its length divided by the width, rounded up, and at least one row: 9
  // characters at width 4 take 3 rows, an exact fit of 4 takes 1, and an empty line still takes 1.
  // With width 0, which means unknown, no wrapping is assumed.
  struct Case {
    std::string text;
    int width, rows;
  } cases[] = {{"", 80, 0},         {"abc\n", 80, 1},       {"abc\ndef\n", 80, 2}, {"abcd\n", 4, 1},
               {"abcde\n", 4, 2},   {"abcdefghi\n", 4, 3},  {"\n", 4, 1},          {"abcde\n", 0, 1},
               {"h\xc3\xa9llo\n", 5, 1}};  // characters, not bytes
  for (const auto& c : cases) EXPECT_EQ(helpers::LiveWriter::CountRows(c.text, c.width), c.rows) << c.text;
}

TEST(LiveWriter, FlushErasesTheLastBlockAndSkipsUnchangedText) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The block ends the writer before the file is read back, so whatever it draws on ending is
    // part of the compared text.
    helpers::LiveWriter w(f, 4, /*terminal=*/true);
    w.Write("abcdef\n");  // two rows at width 4
    w.Flush();
    w.Write("xy\n");
    w.Flush();
    w.Flush();            // nothing changed: nothing drawn
    w.Write("xy\n");
    w.Flush();
    w.Write("z\n");
    w.Flush();
  }
  // Before a new text the cursor goes to the start of the line, up by the rows of the old block,
  // and erases from there: 2 rows for "abcdef" at width 4, then 1 for "xy". The second "xy" leaves
  // no trace.
  EXPECT_EQ(testing_support::TakeText(f), "abcdef\n\r\033[2A\033[Jxy\n\r\033[1A\033[Jz\n");
}

TEST(LiveWriter, TheDrawnBlockIsErasedAtTheWidthTheTerminalHasNow) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::string wide(60, 'a');
  int width = 80;
  {
    // The width is a function, asked anew when drawing, so a change to the variable between two
    // flushes acts like a resized window.
    helpers::LiveWriter w(f, [&width] { return width; }, [] { return 0; }, /*terminal=*/true);
    w.Write(wide + "\n");  // one row at 80 columns
    w.Flush();
    width = 40;  // narrowed: the terminal wrapped the line into two rows
    w.Write("b\n");
    w.Flush();
    w.Write(wide + "\n");  // two rows at 40 columns
    w.Flush();
    width = 80;  // widened again: one row
    w.Write("c\n");
    w.Flush();
  }
  // The cursor moves up 2, 1 and 1 rows. The first and last numbers differ from the rows the wide
  // line took when it was drawn, because it is measured again at the new width before being
  // erased.
  EXPECT_EQ(testing_support::TakeText(f),
            wide + "\n\r\033[2A\033[Jb\n\r\033[1A\033[J" + wide + "\n\r\033[1A\033[Jc\n");
}

TEST(LiveWriter, ABlockTallerThanTheTerminalShowsItsLastRows) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  int height = 4;
  {
    helpers::LiveWriter w(f, [] { return 4; }, [&height] { return height; }, /*terminal=*/true);
    w.Write("a\nb\nc\nd\n");  // two rows fit: one is left for the cursor, one above
    w.Flush();
    w.Write("x\nlonger\n");  // the last line alone takes two rows at width 4
    w.Flush();
    height = 0;  // unknown: all of it
    w.Write("a\nb\nc\n");
    w.Flush();
  }
  // Erasing counts the rows really shown, not those of the full text: 2 for "c" and "d", and 2 for
  // "longer", whose 6 characters wrap at width 4 and leave no room for "x".
  EXPECT_EQ(testing_support::TakeText(f), "c\nd\n\r\033[2A\033[Jlonger\n\r\033[2A\033[Ja\nb\nc\n");
}

TEST(LiveWriter, PlainLinesWhenNotATerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    helpers::LiveWriter w(f, 80, /*terminal=*/false);
    // Draws in the background from here until Stop. Whether "one" is drawn by that or by Stop, it
    // must appear exactly once, and without any control sequences.
    w.Start(std::chrono::milliseconds(1));
    w.Write("one\n");
    w.Stop();  // draws the last text
    w.Write("two\n");
    w.Flush();
  }
  EXPECT_EQ(testing_support::TakeText(f), "one\ntwo\n");
}

TEST(LiveWriter, FewPlainLinesForALogAndAlwaysTheLastText) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    helpers::LiveWriter w(f, 80, /*terminal=*/false);
    // The flushes follow each other much faster than once a second, so nearly all of the texts are
    // replaced before they are written.
    for (int i = 1; i <= 500; ++i) {
      w.Write(std::to_string(i) + "\n");
      w.Flush();
    }
  }
  std::string text = testing_support::TakeText(f);
  // The first text at once, the last one when the writer ends, and between
  // them at most one a second: not one line per flush.
  EXPECT_TRUE(text.starts_with("1\n")) << text;
  // The newline in front makes sure that 500 stands on a line of its own.
  EXPECT_TRUE(text.ends_with("\n500\n")) << text;
  // Leaves room for a slow machine, where a few more seconds would add a few more lines, while
  // still ruling out a line per flush.
  EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 10) << text;
}

TEST(PathClean, LexicalCleaning) {
  // Works on the text alone, so none of the paths need exist. A ".." removes the name before it,
  // stays when a relative path has none left, as in "../../x/..", and is dropped at the root, as
  // in "/../a". An empty path becomes ".".
  struct Case {
    const char *in, *clean, *base;
  } cases[] = {
      {"", ".", "."},
      {"a//b/./c/", "a/b/c", "c"},
      {"a/b/../c", "a/c", "c"},
      {"../x", "../x", "x"},
      {"../../x/..", "../..", ".."},
      {"/../a", "/a", "a"},
      {"data_folder/", "data_folder", "data_folder"},
      {"/", "/", "/"},
      {"./f.txt", "f.txt", "f.txt"},
  };
  // The rules are passed in rather than taken from the system, so these cases and the Windows ones
  // below run everywhere.
  const helpers::PathRules posix = helpers::PosixPathRules;
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::CleanPath(c.in, posix), c.clean) << c.in;
    EXPECT_EQ(helpers::PathBase(c.in, posix), c.base) << c.in;
  }
  EXPECT_EQ(helpers::PathDir("a/b/c", posix), "a/b");
  EXPECT_EQ(helpers::PathDir("c", posix), ".");
  EXPECT_EQ(helpers::PathDir("/c", posix), "/");
  EXPECT_EQ(helpers::JoinPath("a/b", "c", posix), "a/b/c");
  // The joined path is cleaned too, which is why the leading "." disappears.
  EXPECT_EQ(helpers::JoinPath(".", "c", posix), "c");
}

TEST(PathClean, WindowsRulesTakeBothSlashesAndVolumeNames) {
  const helpers::PathRules windows = helpers::WindowsPathRules;
  // A volume name, either a drive or \\server\share, can't be removed by "..". "C:\" is rooted, so
  // ".." is dropped after it, while "C:a" is relative to the drive and keeps the extra "..",
  // giving "C:..". The folder part is whatever stands before the last separator, so a path ending
  // in one, like "out\one\", gives "out\one" and not "out".
  struct Case {
    const char *in, *clean, *base, *dir;
  } cases[] = {
      {"a/b\\c", "a\\b\\c", "c", "a\\b"},
      {"out\\one\\", "out\\one", "one", "out\\one"},
      {"C:\\", "C:\\", "\\", "C:\\"},
      {"C:\\..\\x", "C:\\x", "x", "C:\\"},
      {"C:/data/../f.txt", "C:\\f.txt", "f.txt", "C:\\"},
      {"C:a\\..\\..", "C:..", "..", "C:."},
      {"C:", "C:.", "\\", "C:."},
      {"\\\\server\\share\\..\\x", "\\\\server\\share\\x", "x", "\\\\server\\share\\"},
      {"//server/share/dir/", "\\\\server\\share\\dir", "dir", "\\\\server\\share\\dir"},
      {"\\\\server\\share", "\\\\server\\share", "\\", "\\\\server\\share"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helpers::CleanPath(c.in, windows), c.clean) << c.in;
    EXPECT_EQ(helpers::PathBase(c.in, windows), c.base) << c.in;
    EXPECT_EQ(helpers::PathDir(c.in, windows), c.dir) << c.in;
  }
  // The slash inside the second part is turned into a backslash as well, so names with forward
  // slashes can be joined to a Windows folder.
  EXPECT_EQ(helpers::JoinPath("C:\\out", "a/b.txt", windows), "C:\\out\\a\\b.txt");
  // The POSIX rules know no volumes, and a backslash is part of a name.
  EXPECT_EQ(helpers::CleanPath("C:\\a/../b", helpers::PosixPathRules), "b");
  EXPECT_EQ(helpers::PathBase("a\\b", helpers::PosixPathRules), "a\\b");
}
