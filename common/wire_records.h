#pragma once
// Every record that crosses a process or a network boundary in this system.
#include "common/wire_control_port.h"  // control port: header, probe, authentication, features
#include "common/wire_media.h"         // ControlMessage, FrameHeader, SyncAck, audio records
#include "common/wire_netbridge.h"     // netbridge pipe records, LinkReport, RVideoFrameHeader
