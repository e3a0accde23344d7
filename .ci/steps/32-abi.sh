# SPDX-License-Identifier: MIT
# abi: the shared library against abi/kvs_hash.abi (added functions pass, any other change fails)
checks/abi.sh check
