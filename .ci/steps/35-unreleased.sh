# SPDX-License-Identifier: MIT
# unreleased: CHANGELOG.md's [Unreleased] says what store/ and tools/ have that the last release has not
checks/unreleased.sh
