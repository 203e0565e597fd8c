#!/usr/bin/env python3
"""The Windows Installer package of a zip: the same files, installed per
machine into Program Files, built with msitools' wixl.

    msi_package.py ZIP MSI --version V --arch win64|win32 --epoch N
                   --name NAME --manufacturer M --upgrade-code GUID

The zip's one top folder is the install folder (INSTALLDIR, under
ProgramFiles64Folder for win64, ProgramFilesFolder for win32). Nothing is
random and nothing is the time of the build, so the same zip gives the same
package: the product code follows from the upgrade code and the version,
the package code from the upgrade code, the version and every file, each
component's code from the upgrade code and its path; the files, the
cabinet and the summary information carry the time EPOCH (wixl takes the
clock, so it runs under faketime; TZ=UTC for the cabinet's DOS times).
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile
from xml.sax.saxutils import quoteattr

# Only SYSTEM and Administrators reach the install folder and what is made
# in it: the tools run there, and the data files they leave hold password
# material. Windows Installer 5 applies it (MsiLockPermissionsEx); wixl has
# no element for the table, so it is added after.
FOLDER_SDDL = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"


def guid(namespace, text):
    return "{" + str(uuid.uuid5(namespace, text)).upper() + "}"


def ident(prefix, text):
    # An MSI identifier: letters, digits, _ and ., at most 72, unique by the hash.
    clean = re.sub(r"[^A-Za-z0-9_.]", "_", text)[:40]
    return f"{prefix}_{clean}_{hashlib.sha256(text.encode()).hexdigest()[:12]}"


def main():
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("zip")
    p.add_argument("msi")
    p.add_argument("--version", required=True)
    p.add_argument("--arch", choices=["win64", "win32"], required=True)
    p.add_argument("--epoch", type=int, required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--manufacturer", required=True)
    p.add_argument("--upgrade-code", required=True)
    a = p.parse_args()

    upgrade = uuid.UUID(a.upgrade_code)
    if not re.fullmatch(r"\d+(\.\d+){0,3}", a.version):
        sys.exit(f"msi_package: {a.version} is not a version of numbers")
    win64 = a.arch == "win64"
    # Summary times are FILETIMEs (from 1601), cabinet times DOS (from 1980).
    epoch = max(a.epoch, 315532800)

    work = tempfile.mkdtemp()
    try:
        with zipfile.ZipFile(a.zip) as z:
            infos = [i for i in z.infolist() if not i.is_dir()]
            tops = {i.filename.split("/", 1)[0] for i in infos}
            if len(tops) != 1 or any("/" not in i.filename for i in infos):
                sys.exit("msi_package: the zip must hold one folder")
            top = tops.pop()
            files = []
            package_hash = hashlib.sha256(f"{a.version}\n{a.arch}\n".encode())
            for info in sorted(infos, key=lambda i: i.filename.encode()):
                rel = info.filename.split("/", 1)[1]
                data = z.read(info)
                dest = os.path.join(work, "files", *rel.split("/"))
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                with open(dest, "wb") as f:
                    f.write(data)
                os.utime(dest, (epoch, epoch))
                files.append(rel)
                package_hash.update(rel.encode() + b"\0" + hashlib.sha256(data).digest())

        # The folder tree under INSTALLDIR, one component per file.
        tree = {}
        for rel in files:
            node = tree
            for part in rel.split("/")[:-1]:
                node = node.setdefault(part, {})
            node.setdefault(None, []).append(rel)

        refs = []

        def emit(node, path, indent):
            out = []
            for rel in node.get(None, []):
                cid = ident("c", rel)
                refs.append(cid)
                out.append(
                    f'{indent}<Component Id="{cid}" Guid="{guid(upgrade, "component " + rel.lower())}"'
                    + (' Win64="yes"' if win64 else "") + ">\n"
                    f'{indent}  <File Id="{ident("f", rel)}" Name={quoteattr(rel.rsplit("/", 1)[-1])}'
                    f' Source={quoteattr("files/" + rel)} KeyPath="yes"/>\n'
                    f"{indent}</Component>\n")
            for name in sorted(k for k in node if k is not None):
                sub = path + "/" + name
                out.append(f'{indent}<Directory Id="{ident("d", sub)}" Name={quoteattr(name)}>\n')
                out.append(emit(node[name], sub, indent + "  "))
                out.append(f"{indent}</Directory>\n")
            return "".join(out)

        body = emit(tree, "", "          ")
        # The install folder's own component: its ACL (CreateFolder is what
        # the lock table hangs on).
        refs.append("c_installdir")
        folder_component = (
            f'          <Component Id="c_installdir" Guid="{guid(upgrade, "component folder")}"'
            + (' Win64="yes"' if win64 else "") + ">\n"
            "            <CreateFolder/>\n"
            "          </Component>\n")
        programs = "ProgramFiles64Folder" if win64 else "ProgramFilesFolder"
        bits = "64-bit" if win64 else "32-bit"
        product_name = f"{a.name} ({bits})"
        downgrade = (f"A newer version of {product_name} is already installed. "
                     f"This package (version {a.version}) does not replace it: uninstall the newer version first.")
        wxs = f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{guid(upgrade, "product " + a.version)}" Name={quoteattr(product_name)} Language="1033"
           Version="{a.version}" Manufacturer={quoteattr(a.manufacturer)} UpgradeCode="{{{str(upgrade).upper()}}}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description={quoteattr(product_name)} Manufacturer={quoteattr(a.manufacturer)}/>
    <MajorUpgrade DowngradeErrorMessage={quoteattr(downgrade)}/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{programs}">
        <Directory Id="INSTALLDIR" Name={quoteattr(a.name)}>
{folder_component}{body}        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Tools" Level="1">
{"".join(f'      <ComponentRef Id="{r}"/>{chr(10)}' for r in refs)}    </Feature>
  </Product>
</Wix>
"""
        source = os.path.join(work, "package.wxs")
        with open(source, "w", encoding="utf-8") as f:
            f.write(wxs)

        clock = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
        env = dict(os.environ, TZ="UTC")
        frozen = ["faketime", "-f", clock]
        built = os.path.join(work, "package.msi")
        # wixl takes Source names relative to the folder it runs in.
        run(frozen + ["wixl", "-a", "x64" if win64 else "x86", "-o", built, source], env, work)
        template = ("x64" if win64 else "Intel") + ";1033"
        package_code = guid(upgrade, "package " + package_hash.hexdigest())
        lock = ("CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, "
                "`LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, "
                "`Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)")
        row = ("INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDLText`) "
               f"VALUES ('InstallFolderAcl', 'INSTALLDIR', 'CreateFolder', '{FOLDER_SDDL}')")
        # msibuild takes -s alone.
        run(frozen + ["msibuild", built, "-s", product_name, a.manufacturer, template, package_code], env, work)
        run(frozen + ["msibuild", built, "-q", lock, "-q", row], env, work)
        temp = a.msi + ".tmp"
        shutil.copyfile(built, temp)
        os.replace(temp, a.msi)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(cmd, env, cwd):
    r = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # wixl warns about attributes of newer WiX versions it passes over.
    if r.returncode != 0:
        sys.exit(f"msi_package: {cmd[3]} failed:\n{r.stdout}")


if __name__ == "__main__":
    main()
