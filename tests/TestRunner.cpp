// The `main` of every folder's test program: `<program> tst_name [QtTest arguments]` runs the
// cases of one test file (see support/TestEntry.h).

#include "support/TestEntry.h"

int main(int argc, char** argv)
{
    return orvanta::test::runRegisteredTest(argc, argv);
}
