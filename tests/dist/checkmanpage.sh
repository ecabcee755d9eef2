#!/bin/sh
# A man page that formats without a single warning, read both by groff with
# every warning on and by man as it shows the page.
#   checkmanpage.sh PAGE
set -u
page=$1
status=0
warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1)
if [ -n "$warnings" ]; then
    printf 'groff warns about %s:\n%s\n' "$page" "$warnings"
    status=1
fi
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf 'man warns about %s:\n%s\n' "$page" "$warnings"
        status=1
    fi
fi
[ "$status" -eq 0 ] && echo "$page formats without warnings"
exit "$status"
