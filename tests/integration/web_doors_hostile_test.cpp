// Hostile clients at the doors, each against the real program: whatever they do
// within the limits, the operator's page loads within a second, and memory and
// open files stay bounded.
#include "web_attack_fixture.h"

#include <QDir>

using namespace testing_support;
