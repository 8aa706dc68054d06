// What most of our test files include, parsed and instantiated once per build.
#pragma once

#include "common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
