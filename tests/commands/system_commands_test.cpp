#include "command_fixture.hpp"
