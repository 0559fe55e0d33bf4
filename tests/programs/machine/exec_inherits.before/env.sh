#!/bin/sh
# What a started program is given: the engine's environment with one
# address-space setting, and of the engine's descriptors only that space's.
echo "LC_ALL=$LC_ALL RUN_DRIVE=$RUN_DRIVE"
echo "address space settings: $(env | grep -c '^RUN_ADDRESS_SPACE=')"
space=${RUN_ADDRESS_SPACE%%:*}
n=3
while [ $n -lt 100 ]; do
  if [ -e /proc/$$/fd/$n ]; then
    target=$(readlink /proc/$$/fd/$n)
    if [ "$n" = "$space" ]; then
      echo "descriptor: the address space"
    else
      case "$target" in
        */env.sh) ;;  # the shell reading this script
        *) echo "descriptor $n: ${target##*/}" ;;
      esac
    fi
  fi
  n=$((n + 1))
done
