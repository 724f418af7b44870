// Former home of PythonMap, kept for tests that still include it here; new tests include
// util/testing/python_oracle.h and call lumenta_test::PythonMap.
#ifndef STRINGS_PYTHON_ORACLE_FOR_TEST_H_
#define STRINGS_PYTHON_ORACLE_FOR_TEST_H_

#include "util/testing/python_oracle.h"

namespace strings_test {
using lumenta_test::PythonMap;
}  // namespace strings_test

#endif  // STRINGS_PYTHON_ORACLE_FOR_TEST_H_
