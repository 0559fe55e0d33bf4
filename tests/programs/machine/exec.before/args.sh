#!/bin/sh
# Shows the words it was given.
printf "%s:" "$#"
for word in "$@"; do printf " [%s]" "$word"; done
printf "\n"
