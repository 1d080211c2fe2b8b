#!/bin/sh
# The extension in a real LibreOffice, headless, as a user would have it: qxvw3.oxt added with
# unopkg to a throwaway profile, then the samples converted to PDF and DOCX through it, against
# `vw3 odt` converted by the same LibreOffice in a profile without the extension. And which files
# the detector takes: a non-document named .vw3 is left alone, plain text named .vw3 is taken,
# plain text named .txt stays with the Text filter; through UNO, the detection File > Open asks for
# and the reason of a refused document given to the caller's interaction handler.
#
# unopkg refuses a per-user install as root, so as root the LibreOffice steps run as nobody in a
# folder nobody owns. Each soffice has its own profile: two that share one merge into one process.
# soffice returns 0 even when it could not load a file, so every step is judged by its output.
# Arguments: the oxt, vw3, the source dir, a scratch dir, the artefact dir.
# Exit 77 (skipped) when a consumer is missing.
set -eu
oxt=$1 vw3=$2 src=$3 work=$4 artefacts=$5

for tool in soffice unopkg pdftotext pdfinfo pdftoppm unzip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done
fail() { echo "oxt test: $*" >&2; exit 1; }

rm -rf "$work" "$artefacts"
# As root the LibreOffice steps run as nobody, who may not reach the build tree (a clone below a
# folder closed to others): the scratch is then a folder of its own in the temporary directory,
# holding everything those steps read, and they run from inside it.
if [ "$(id -u)" = 0 ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/qxvw3-oxt.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/in" "$work/odt" "$work/ext" "$work/ref" "$work/docx" "$work/docx-pdf" "$work/detect" "$artefacts"
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || { echo "skipped: root without setpriv"; exit 77; }
  as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work" "$@"; }
else
  as_user() { env HOME="$work" "$@"; }
fi
# One profile for the extension, one for the reference conversions.
office() { profile=$1; shift; as_user soffice --headless -env:UserInstallation="file://$work/profile-$profile" "$@"; }

samples="letter report short"
for s in $samples; do
  cp "$src/samples/$s.vw3" "$work/in/"
  "$vw3" odt -o "$work/odt/$s.odt" "$src/samples/$s.vw3" || fail "vw3 odt $s failed"
done
# Three pages with headers on odd and even pages, a footer, and the page number in each.
printf '..HEADO Odd head \000\024\r\n..HEADE Even head \000\024\r\n..FOOT Foot page \000\024\r\n%b' \
  'The first page of three.\024\r\n\032\032LThe second page.\024\r\n\032\032LThe third page.\024\r\n' >"$work/in/pages.vw3"
"$vw3" odt -o "$work/odt/pages.odt" "$work/in/pages.vw3" || fail "vw3 odt pages failed"
cp "$oxt" "$work/qxvw3.oxt"
# Not a document, named as one: the start of a shared library.
head -c 4096 "$(command -v pdfinfo)" >"$work/in/binary.vw3"
printf 'Dear reader,\nthis letter is plain text.\nIt shows none of the marks of a document.\n' >"$work/in/plain.vw3"
cp "$work/in/plain.vw3" "$work/in/prose.txt"
# LibreOffice asks the detector about text under other names, and none with a name.
cp "$work/in/plain.vw3" "$work/in/memo"
cp "$work/in/plain.vw3" "$work/in/readme.md"
# A KOI8-R document, its character set in the filter options; and one no iconv knows.
printf 'Privet: \360\322\311\327\305\324 mir\n' >"$work/in/koi8.vw3"
cp "$work/in/koi8.vw3" "$work/in/unknown.vw3"
# A document under other names, for the detection through UNO.
for name in report report.txt report.doc report.dat; do cp "$src/samples/report.vw3" "$work/in/$name"; done
cp "$src/tests/libreoffice/uno_check.py" "$work/uno_check.py"
[ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$work"
cd "$work"

as_user unopkg add -env:UserInstallation="file://$work/profile-ext" "$work/qxvw3.oxt" >"$work/unopkg-add.log" 2>&1 ||
  fail "unopkg add failed: $(cat "$work/unopkg-add.log")"
as_user unopkg list -env:UserInstallation="file://$work/profile-ext" >"$work/unopkg-list.log" 2>&1
grep -q 'Identifier: io.qxvw3.volkswriter3-import' "$work/unopkg-list.log" || fail "unopkg list does not show the extension"
grep -q 'is registered: no' "$work/unopkg-list.log" && fail "a part of the extension is not registered: $(cat "$work/unopkg-list.log")"

# The reference and the extension's conversions at the same time, each in its own profile.
office ref --convert-to pdf --outdir "$work/ref" "$work"/odt/*.odt >"$work/ref.log" 2>&1 &
ref=$!
( cd "$work/in" && office ext --convert-to pdf --outdir "$work/ext" letter.vw3 report.vw3 short.vw3 pages.vw3 &&
  office ext --convert-to docx --outdir "$work/docx" letter.vw3 report.vw3 short.vw3 pages.vw3 &&
  office ext --convert-to odt --outdir "$work/detect" binary.vw3 plain.vw3 prose.txt memo readme.md ) >"$work/ext.log" 2>&1
( cd "$work/in" &&
  office ext --convert-to 'txt:Text (encoded):UTF8' --outdir "$work/detect" --infilter=Volkswriter3:KOI8-R koi8.vw3 &&
  office ext --convert-to 'txt:Text (encoded):UTF8' --outdir "$work/detect" --infilter=Volkswriter3:NO-SUCH-SET unknown.vw3 ) \
  >"$work/charset.log" 2>&1
wait $ref
office ref --convert-to pdf --outdir "$work/docx-pdf" "$work"/docx/*.docx >>"$work/ref.log" 2>&1

# Same words, line breaks and pages as vw3 odt opened by LibreOffice; the DOCX read back too.
for s in $samples pages; do
  for pdf in "$work/ext/$s.pdf" "$work/ref/$s.pdf" "$work/docx-pdf/$s.pdf"; do
    [ -s "$pdf" ] || fail "no $pdf: $(cat "$work/ext.log" "$work/ref.log")"
    pdftotext "$pdf" "${pdf%.pdf}.txt"
    pdfinfo "$pdf" | sed -n 's/^Pages: *//p' >"${pdf%.pdf}.pages"
  done
  grep -q '[A-Za-z]' "$work/ref/$s.txt" || fail "$s: the reference PDF has no text"
  for got in ext docx-pdf; do
    cmp -s "$work/$got/$s.txt" "$work/ref/$s.txt" ||
      fail "$s: $got text differs from vw3 odt's: $(diff "$work/ref/$s.txt" "$work/$got/$s.txt" | head -20)"
    cmp -s "$work/$got/$s.pages" "$work/ref/$s.pages" ||
      fail "$s: $got has $(cat "$work/$got/$s.pages") pages, vw3 odt's $(cat "$work/ref/$s.pages")"
  done
done

[ "$(cat "$work/ext/pages.pages")" = 3 ] || fail "the three-page document has $(cat "$work/ext/pages.pages") pages"
for line in 'Odd head 1' 'Even head 2' 'Odd head 3' 'Foot page 2' 'Foot page 3'; do
  tr -d '\f' <"$work/ext/pages.txt" | grep -qx "$line" || fail "the three-page document has no \"$line\": $(cat "$work/ext/pages.txt")"
done

# The DOCX keeps the report's and the letter's marks: bold, italic, single and double underline,
# headers and footers, and the report's page-number field.
docx_has() { unzip -p "$work/docx/$1.docx" 'word/*.xml' | grep -q "$2" || fail "$1.docx: no $3"; }
for s in letter report; do
  docx_has "$s" '<w:b/>' bold
  docx_has "$s" '<w:i/>' italic
  docx_has "$s" 'w:u w:val="single"' "single underline"
  docx_has "$s" 'w:u w:val="double"' "double underline"
  unzip -l "$work/docx/$s.docx" | grep -q 'word/header[0-9]*.xml' || fail "$s.docx: no header"
  unzip -l "$work/docx/$s.docx" | grep -q 'word/footer[0-9]*.xml' || fail "$s.docx: no footer"
done
docx_has report 'PAGE' "page-number field"

# Which files the extension's filter took: its documents carry the import library's dc:identifier.
taken() { unzip -p "$work/detect/$1.odt" meta.xml 2>/dev/null | grep -q '<dc:identifier>'; }
taken plain || fail "plain text named .vw3 was not taken: $(cat "$work/ext.log")"
[ -s "$work/detect/prose.odt" ] || fail "plain text named .txt was not opened: $(cat "$work/ext.log")"
taken prose && fail "plain text named .txt was taken from the Text filter"
for f in memo readme; do
  [ -s "$work/detect/$f.odt" ] || fail "plain text $f was not opened: $(cat "$work/ext.log")"
  taken $f && fail "plain text $f, not named .vw3, was taken from the Text filter"
done
taken binary && fail "a non-document named .vw3 was taken"
grep -q 'Volkswriter 3 import:' "$work/ext.log" && fail "the filter refused a file it was given: $(cat "$work/ext.log")"

# The character set from the filter options; an unknown one refused, with the filter's reason.
grep -q 'Privet: Привет mir' "$work/detect/koi8.txt" || fail "KOI8-R document read as: $(cat "$work/detect/koi8.txt")"
[ -e "$work/detect/unknown.txt" ] && fail "a document in an unknown character set was converted"
grep -q 'Volkswriter 3 import: .*unknown.vw3: unknown character set "NO-SUCH-SET"' "$work/charset.log" ||
  fail "no reason given for the unknown character set: $(cat "$work/charset.log")"

# Through UNO, as File > Open asks: the detector's table, and a refused document's reason given to
# the caller's interaction handler. Debian's python3 has the uno module (python3-uno).
if /usr/bin/python3 -c 'import uno' 2>/dev/null; then
  pipe=qxvw3-oxt-$$
  office ext --invisible --norestore --accept="pipe,name=$pipe;urp;" >"$work/uno-office.log" 2>&1 &
  listener=$!
  as_user /usr/bin/python3 "$work/uno_check.py" "$pipe" "$work/in" >"$work/uno.log" 2>&1 ||
    { kill $listener 2>/dev/null; fail "through UNO: $(cat "$work/uno.log" "$work/uno-office.log")"; }
  wait $listener
  grep -q 'Volkswriter 3 import: .*unknown.vw3: unknown character set' "$work/uno-office.log" ||
    fail "the reason is not on standard error too: $(cat "$work/uno-office.log")"
else
  echo "oxt test: no python3-uno, the detection through UNO not checked"
fi

pdftoppm -png -r 70 -f 1 -l 1 "$work/ext/report.pdf" "$artefacts/report-page"
cp "$work/ext/report.pdf" "$work/docx/report.docx" "$artefacts/"
echo "oxt test: passed; the report's first page is in $artefacts"
