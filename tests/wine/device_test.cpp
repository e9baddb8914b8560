// A device that does not exist, and the stand-in device that shows which
// kernel32 calls, flags, control codes and buffer sizes the DLL uses.
#include <windows.h>

#include <oleauto.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel32_recorder.h"
#include "library.h"

namespace wine_tests {
namespace {

// The exports return a handle as a signed 32-bit number, so the expected one is cut to the same
// form before the two are compared.
std::int32_t slot_of(HANDLE handle) {
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

void expect_request(const RequestCall& request, DWORD code, DWORD input_length, DWORD output_length,
                    const std::string& what) {
  EXPECT_EQ(request.code, code) << what << ": control code";
  EXPECT_EQ(request.input_length, input_length) << what << ": input length";
  EXPECT_EQ(request.output_length, output_length) << what << ": output length";
  EXPECT_TRUE(request.overlapped) << what << ": carries the overlapped record";
  EXPECT_EQ(request.device, stand_in_handle()) << what << ": on the opened handle";
}

// One port open of the stand-in: the open, the pipe table, the descriptor,
// the event, and the bus-speed query.
template <class Open>
std::int32_t expect_port_open(HMODULE module, const char* export_name, BSTR name) {
  const std::string what = export_name;
  // Forgets earlier calls, so that the counts below belong to this open alone. A caller that still
  // needs the earlier record must copy it first.
  recorded() = {};
  const std::int32_t handle = export_of<Open>(module, export_name)(name);
  EXPECT_EQ(handle, slot_of(stand_in_handle())) << what << " returns the device handle";
  const Kernel32Calls& calls = recorded();
  EXPECT_EQ(calls.opens.size(), 1u) << what << ": one open";
  // EXPECT_EQ lets the test go on after a wrong count, so the element is read only when it exists.
  if (calls.opens.size() == 1) {
    const OpenCall& open = calls.opens[0];
    EXPECT_EQ(open.path, std::string("\\\\.\\") + stand_in_name) << what << ": device path";
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_WRITE)) << what << ": write access";
    EXPECT_EQ(open.share_mode, static_cast<DWORD>(FILE_SHARE_WRITE))
        << what << ": shared for writing";
    EXPECT_TRUE(!open.security && !open.template_file) << what << ": no security, no template";
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING))
        << what << ": existing objects only";
    EXPECT_EQ(open.flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED)) << what << ": overlapped I/O";
  }
  EXPECT_EQ(calls.requests.size(), 4u) << what << ": four requests";
  if (calls.requests.size() == 4) {
    expect_request(calls.requests[0], pipe_information, 336, 336, what + ", pipe information");
    expect_request(calls.requests[1], device_descriptor, 18, 18, what + ", device descriptor");
    expect_request(calls.requests[2], bulk_write, 4, 64, what + ", bus-speed query");
    EXPECT_EQ(calls.requests[2].first_byte, 15) << what << ", bus-speed query code";
    expect_request(calls.requests[3], bulk_read, 4, 64, what + ", bus-speed reply");
  }
  EXPECT_EQ(calls.events_set.size(), 1u) << what << ": the event is signalled";
  return handle;
}

class MissingDevice : public RecordedDll {};

TEST_P(MissingDevice, OpensNothingAndClosesAlwaysAnswerOne) {
  // The Visual Basic flavour takes a BSTR that holds one byte per character, here 14 bytes, while
  // the C flavour takes 16-bit text. Each name therefore goes only to the exports of its own
  // flavour.
  BSTR vb_name = SysAllocStringByteLen("ondaro-missing", 14);
  BSTR c_name = SysAllocString(L"ondaro-missing");
  EXPECT_EQ(export_of<NameExport>(module_, "SetPortOpen")(vb_name), 0);
  EXPECT_EQ(export_of<NameCExport>(module_, "_SetPortOpen")(c_name), 0);
  // The flavours report the same failure differently: 1 from SendBOOT, 254 from _SendBOOT.
  EXPECT_EQ(export_of<BootExport>(module_, "SendBOOT")(vb_name, vb_name), 1);
  EXPECT_EQ(export_of<BootCExport>(module_, "_SendBOOT")(c_name, c_name), 254);
  // 0 is what the failed opens returned, and closing it still answers 1.
  EXPECT_EQ(export_of<HandleExport>(module_, "SetPortClose")(0), 1);
  EXPECT_EQ(export_of<HandleCExport>(module_, "_SetPortClose")(0), 1);
  SysFreeString(vb_name);
  SysFreeString(c_name);
}

class StandInDevice : public RecordedDll {
 protected:
  // SetPortOpen on the stand-in, unchecked.
  std::int32_t open() {
    // Leaves out the ending zero byte. This sizeof gives the text's length only while
    // stand_in_name is an array; with a pointer it would give the pointer's size.
    BSTR name = SysAllocStringByteLen(stand_in_name, sizeof stand_in_name - 1);
    const std::int32_t handle = export_of<NameExport>(module_, "SetPortOpen")(name);
    SysFreeString(name);
    return handle;
  }
};

// The event belongs to the loaded DLL and not to one open: it outlives the close, and both
// flavours share it. The first open here must therefore be the first one the DLL makes.
TEST_P(StandInDevice, TwoOpensMakeOneEventAndResetIt) {
  BSTR vb_name = SysAllocStringByteLen(stand_in_name, sizeof stand_in_name - 1);
  const std::int32_t first = expect_port_open<NameExport>(module_, "SetPortOpen", vb_name);
  // A copy, because the second expect_port_open clears the record and the event's handle is still
  // needed afterwards.
  const Kernel32Calls after_first = recorded();
  EXPECT_EQ(after_first.events_created.size(), 1u) << "the first open makes the event";
  if (after_first.events_created.size() == 1) {
    const EventCall& event = after_first.events_created[0];
    EXPECT_TRUE(!event.security && !event.named) << "the event is unnamed, with default security";
    EXPECT_EQ(event.manual_reset, TRUE) << "the event is manual-reset";
    EXPECT_EQ(event.initially_signalled, FALSE) << "the event starts not signalled";
  }
  EXPECT_TRUE(after_first.events_reset.empty()) << "the first open has no event to reset";
  export_of<HandleExport>(module_, "SetPortClose")(first);

  // Must spell the same name as stand_in_name, since expect_port_open compares the opened path
  // with that.
  BSTR c_name = SysAllocString(L"ondaro-stand-in");
  const std::int32_t second = expect_port_open<NameCExport>(module_, "_SetPortOpen", c_name);
  const Kernel32Calls& after_second = recorded();
  EXPECT_TRUE(after_second.events_created.empty()) << "the second open makes no new event";
  // The handle is taken from the signalling call of the first open. If there was none, null avoids
  // reading an empty list, and the missing call has already been reported.
  const HANDLE event = after_first.events_set.empty() ? nullptr : after_first.events_set[0];
  EXPECT_TRUE(after_second.events_reset.size() == 1 && after_second.events_reset[0] == event)
      << "the second open resets the same event";
  // The first and the last of the four requests stand for the whole open; the size is tested first
  // so that neither index runs past the end.
  EXPECT_TRUE(after_second.requests.size() == 4 && after_second.requests[0].event == event &&
              after_second.requests[3].event == event)
      << "the second open's requests name the event";
  export_of<HandleCExport>(module_, "_SetPortClose")(second);
  SysFreeString(vb_name);
  SysFreeString(c_name);
}

TEST_P(StandInDevice, AnswersTheQueries) {
  const std::int32_t handle = open();
  // Set after the open, which makes a bus-speed query of its own. DefineUSB has to ask again to
  // see the change: a reply of 1 gives 64 and a reply of 0 gives 512, the bulk packet sizes of
  // full and high speed.
  stand_in_behaviour().speed_reply = 1;
  EXPECT_EQ(export_of<HandleExport>(module_, "DefineUSB")(handle), 64) << "DefineUSB, full speed";
  stand_in_behaviour().speed_reply = 0;
  EXPECT_EQ(export_of<HandleCExport>(module_, "_DefineUSB")(handle), 512)
      << "_DefineUSB, high speed";

  // Room for 64 reply bytes and the ending zero. The fill with 'x' makes the last check mean
  // something: text[64] is 0 only if the call wrote it.
  char text[65];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(export_of<VersionCExport>(module_, "_GetVersion")(handle, text), 1);
  EXPECT_STREQ(text, stand_in_version) << "_GetVersion's text";
  EXPECT_EQ(text[64], 0) << "_GetVersion ends the 64 reply bytes with a zero byte";

  // The reply read as 16-bit text, through the real SysReAllocString.
  BSTR version = SysAllocString(L"old");
  // The call replaces the string "old" and its pointer, so the SysFreeString below releases the
  // new string.
  EXPECT_EQ(export_of<VersionExport>(module_, "GetVersionSysteme")(handle, &version), 1);
  // Each 16-bit unit of the BSTR holds two reply bytes, so the text is compared as bytes, with the
  // length in bytes and not in characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(version), SysStringByteLen(version)),
            stand_in_version)
      << "GetVersionSysteme's string";
  SysFreeString(version);
}

TEST_P(StandInDevice, WaitsForRequestsThatComeBackPending) {
  const std::int32_t handle = open();
  // Switched on after the open, whose four requests thus complete at once.
  stand_in_behaviour().pending = true;
  stand_in_behaviour().speed_reply = 1;
  // Drops what the open recorded, so the 2 waits expected below are those for DefineUSB's write
  // and read.
  recorded() = {};
  EXPECT_EQ(export_of<HandleExport>(module_, "DefineUSB")(handle), 64)
      << "DefineUSB with requests that come back pending";
  EXPECT_EQ(recorded().completion_waits, 2) << "both pending requests are waited for";
}

TEST_P(StandInDevice, CloseClosesTheHandle) {
  const std::int32_t handle = open();
  // Without this the list would not show that the one close came from SetPortClose.
  recorded() = {};
  EXPECT_EQ(export_of<HandleExport>(module_, "SetPortClose")(handle), 1);
  EXPECT_TRUE(recorded().closes.size() == 1 && recorded().closes[0] == stand_in_handle())
      << "SetPortClose closes the handle";
}

WINE_TESTS_FOR_BOTH_DLLS(MissingDevice);
WINE_TESTS_FOR_BOTH_DLLS(StandInDevice);

}  // namespace
}  // namespace wine_tests
