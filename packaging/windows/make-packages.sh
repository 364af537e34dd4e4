#!/usr/bin/env bash
# Makes the Windows packages from a built tavrik.exe:
#   tavrik-<version>-windows-x64.zip   tavrik.exe, README.md, LICENSE
#   tavrik-<version>-windows-x64.msi   the same in Program Files\tavrik, on PATH
# Usage: make-packages.sh <tavrik.exe> <version> <output dir>
set -euo pipefail
exe=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=tavrik-$version-windows-x64
stage=$out/$name
rm -rf "$stage" "$out/$name.zip" "$out/$name.msi"
mkdir -p "$stage"
cp "$exe" "$stage/tavrik.exe"
cp "$root/README.md" "$root/LICENSE" "$stage/"

# The zip holds the folder, so that unpacking it makes one folder; times are
# the files' own, names in the order given.
(cd "$out" && zip -q -X -r "$name.zip" "$name/tavrik.exe" "$name/README.md" "$name/LICENSE")

# wixl reads the file sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D VERSION="$version" -D SOURCE_DIR=. -o "../$name.msi" "$here/tavrik.wxs")
# wixl has no Environment element: the PATH entry (appended to the system's,
# taken out again on removal) and the two actions that write and remove it
# are added to the database afterwards.
msi=$out/$name.msi
msibuild "$msi" -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \
\`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \
\`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
msibuild "$msi" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) \
VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'Program')"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) \
VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) \
VALUES ('WriteEnvironmentStrings', 5200)"
rm -rf "$stage"
echo "$out/$name.zip"
echo "$msi"
