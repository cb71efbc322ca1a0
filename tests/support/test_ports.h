#pragma once
// Ports for tests that must name a port before anything listens on it (a
// server started on it, a connect that must be refused).
//
// Picking one by binding port 0 and closing it races with every other test
// running at the same time: the kernel hands the same ephemeral port to the
// next listener on port 0 or to an outgoing connection, and a stray connect
// then lands on another test's socket. These ports come from below the
// ephemeral range instead, handed out in turn from a counter that all test
// processes of this user share, and each is checked free before it is given.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace cv::test {

// The first of `count` consecutive ports (1-16) free on every interface.
// Throws std::runtime_error when no block can be found.
uint16_t ReservePortBlock(int count);

// One such port.
inline uint16_t ReservePort() { return ReservePortBlock(1); }

// Who holds each of `ports` (UDP or TCP, IPv4 and IPv6), one line per port
// held: "UDP 3000 is held by pid 123 (netbridge)"; empty when all are free.
// A test that needs the system's fixed ports says so with it instead of
// failing on what it then did not receive.
std::string PortHolders(bool udp, std::initializer_list<uint16_t> ports);

}  // namespace cv::test
