// The check that closes every test on the substitute port driver: each breach of the port
// driver's rules that it recorded is a test failure of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "sim/port/substitute_port_driver.h"

namespace pellix::test_support {

inline void ExpectNoPortFaults(const sim::PortDriver& port) {
  for (const std::string& fault : port.faults()) {
    ADD_FAILURE() << "port driver: " << fault;
  }
}

}  // namespace pellix::test_support
