// libFuzzer target: any bytes as each record between deskhost and netbridge
// (a pipe message: START, STOP, STATUS) and as what netbridge reads from its
// peer (LinkReport, the rvideo header, back to back as on their contents).
// A pipe decoder takes only its exact length; every decoded record encodes
// to bytes that decode to the same fields, and a text is never longer than
// its field.
#include <cstddef>
#include <cstdint>

#include "common/wire_netbridge.h"
#include "tests/support/fuzz_check.h"

namespace {

using cv::fuzz::Check;
using cv::wire::Bytes;

// A char[n] field that holds a NUL reads back exactly.
bool Terminated(Bytes b, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (b[at + i] == 0) return true;
  }
  return false;
}

void PipeMessage(Bytes b) {
  const auto header = cv::PipeRecordHeader::Decode(b);
  Check(header.has_value() == (b.size() >= cv::PipeRecordHeader::kSize));
  if (header) {
    const auto again = cv::PipeRecordHeader::Decode(header->Encode());
    Check(again->length == header->length && again->flag == header->flag && again->type == header->type &&
          again->reserved == header->reserved);
  }

  const auto start = cv::PipeStartRecord::Decode(b);
  Check(start.has_value() == (b.size() == cv::PipeStartRecord::kSize));
  if (start) {
    Check(start->account.size() <= cv::PipeStartRecord::kAccountLength &&
          start->password.size() <= cv::PipeStartRecord::kPasswordLength &&
          start->host_name.size() <= cv::PipeStartRecord::kHostNameLength);
    const auto again = cv::PipeStartRecord::Decode(start->Encode());
    Check(again && again->one == start->one);
    for (size_t i = 0; i < start->endpoints.size(); ++i) {
      Check(again->endpoints[i].family == start->endpoints[i].family &&
            again->endpoints[i].port == start->endpoints[i].port &&
            again->endpoints[i].address == start->endpoints[i].address);
    }
    if (Terminated(b, 12, cv::PipeStartRecord::kAccountLength)) Check(again->account == start->account);
    if (Terminated(b, 76, cv::PipeStartRecord::kPasswordLength)) Check(again->password == start->password);
    if (Terminated(b, 136, cv::PipeStartRecord::kHostNameLength)) Check(again->host_name == start->host_name);
  }

  Check(cv::PipeStopRecord::Decode(b).has_value() == (b.size() == cv::PipeStopRecord::kSize));

  const auto status = cv::PipeStatusRecord::Decode(b);
  Check(status.has_value() == (b.size() == cv::PipeStatusRecord::kSize));
  if (status) {
    Check(status->text.size() <= cv::PipeStatusRecord::kTextLength);
    const auto again = cv::PipeStatusRecord::Decode(status->Encode());
    Check(again && again->one == status->one && again->status == status->status && again->value == status->value);
    if (Terminated(b, 20, cv::PipeStatusRecord::kTextLength)) Check(again->text == status->text);
  }
}

// The peer's records as a stream: a LinkReport, then rvideo headers each
// followed by its frame bytes.
void PeerStream(Bytes b) {
  const auto report = cv::LinkReport::Decode(b);
  Check(report.has_value() == (b.size() >= cv::LinkReport::kSize));
  if (!report) return;
  const auto again = cv::LinkReport::Decode(report->Encode());
  Check(again->answered == report->answered && again->accepted == report->accepted && again->kind == report->kind &&
        again->sample_rate == report->sample_rate && again->bits_per_sample == report->bits_per_sample &&
        again->frame_size == report->frame_size);
  size_t at = cv::LinkReport::kSize;
  while (at < b.size()) {
    const auto header = cv::RVideoFrameHeader::Decode(b.subspan(at));
    Check(header.has_value() == (b.size() - at >= cv::RVideoFrameHeader::kSize));
    if (!header) return;
    const auto back = cv::RVideoFrameHeader::Decode(header->Encode());
    Check(back->sequence == header->sequence && back->length == header->length);
    at += cv::RVideoFrameHeader::kSize;
    if (header->length > b.size() - at) return;
    at += header->length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, size);
  PipeMessage(bytes);
  PeerStream(bytes);
  return 0;
}
