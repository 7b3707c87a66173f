"""The release's npm packages and Python wheels, used as their users use them: the wheel for
this machine installed with pip --no-index into a venv and its module tested there; every
wheel's tags and RECORD checked (Debian's `wheel unpack` refuses a changed byte); every npm
package published to a local verdaccio (127.0.0.1 only, no uplinks), the main package
installed from it into a scratch project and tested with `node --test`, with optional
dependencies omitted (the named error) and with GALVORENTHIMBRAX_BINARY_PATH. Each test must
also fail when the program is one that writes standard error first."""

import glob
import json
import os
import platform
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

VERDACCIO_PACKAGE = "verdaccio@5.33.0"
VERDACCIO_SHA512 = ("999593b7f9372b2a6b852f48ae25041df29257896a07d3f5693561c3919c360b"
                    "b8e77dc64ac251c25070ac58a39e805b58355aae366821ffadf30ab48affb98e")

# Standard error first: what every package test must refuse.
WRONG_PROGRAM = """#!/bin/sh
printf 'wrong order\\n' >&2
printf 'wrong order\\n'
"""

# Run inside the venv: the module finds the program, and its bytes are expected()'s.
VENV_TEST = r'''
import os, subprocess, sys
import galvorenthimbrax
program, expected = galvorenthimbrax.executable(), galvorenthimbrax.expected()
problems = []
if not os.path.commonpath([program, sys.prefix]) == sys.prefix:
    problems.append("executable() is %s, outside the venv %s" % (program, sys.prefix))
run = subprocess.run([program], capture_output=True)
if (run.stdout, run.stderr, run.returncode) != (expected["stdout-lf"]["bytes"], expected["stderr-lf"]["bytes"], 0):
    problems.append("separate pipes: %r %r %d" % (run.stdout, run.stderr, run.returncode))
read, write = os.pipe()
child = subprocess.Popen([program], stdout=write, stderr=write)
os.close(write)
with os.fdopen(read, "rb") as f:
    shared = f.read()
if (shared, child.wait()) != (expected["shared-lf"]["bytes"], 0):
    problems.append("one shared pipe: %r" % shared)
run = subprocess.run([program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1))
if (run.stderr, run.returncode) != (expected["stderr-lf"]["bytes"], 0):
    problems.append("standard output closed: %r %d" % (run.stderr, run.returncode))
run = subprocess.run([sys.executable, "-m", "galvorenthimbrax"], capture_output=True)
if (run.stdout, run.stderr, run.returncode) != (expected["stdout-lf"]["bytes"], expected["stderr-lf"]["bytes"], 0):
    problems.append("python -m galvorenthimbrax: %r %r %d" % (run.stdout, run.stderr, run.returncode))
print("\n".join(problems))
sys.exit(1 if problems else 0)
'''

# Run by node --test in a project that installed galvorenthimbrax from the local registry.
NODE_TEST = r'''
const test = require("node:test");
const assert = require("node:assert");
const { spawnSync } = require("node:child_process");
const { binaryPath, expected } = require("galvorenthimbrax");

test("the path is the platform package's program", () => {
  if (!process.env.GALVORENTHIMBRAX_BINARY_PATH) {
    assert.match(binaryPath(), /node_modules\/@galvorenthimbrax\/linux-x64\/bin\/GalvorenThimbrax$/);
  }
});
test("separate pipes", () => {
  const run = spawnSync(binaryPath());
  assert.deepStrictEqual([run.stdout, run.stderr, run.status],
    [expected["stdout-lf"].bytes, expected["stderr-lf"].bytes, 0]);
});
test("both streams into one pipe", () => {
  const run = spawnSync("/bin/sh", ["-c", 'exec "$0" 2>&1', binaryPath()]);
  assert.deepStrictEqual([run.stdout, run.status], [expected["shared-lf"].bytes, 0]);
});
test("standard output closed", () => {
  const run = spawnSync("/bin/sh", ["-c", 'exec "$0" >&-', binaryPath()]);
  assert.deepStrictEqual([run.stderr, run.status], [expected["stderr-lf"].bytes, 0]);
});
test("every case has its bytes", () => {
  for (const c of Object.values(expected)) assert.strictEqual(c.bytes.length, c.length);
});
'''


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)


def python_with(module):
    """An interpreter that has MODULE: this one, or Debian's, for which python3-<module> is."""
    found = run(sys.executable, "-c", "import " + module)
    return sys.executable if found.returncode == 0 else "/usr/bin/python3"


def check_wheels(out, work):
    problems = []
    wheels = sorted(glob.glob(os.path.join(out, "*.whl")))
    unpacker = python_with("wheel")
    for path in wheels:
        name = os.path.basename(path)
        tags = re.search(r"-py3-none-(.+)\.whl$", name).group(1).split(".")
        with zipfile.ZipFile(path) as z:
            info = [n for n in z.namelist() if n.endswith(".dist-info/WHEEL")]
            declared = re.findall(r"^Tag: py3-none-(\S+)$", z.read(info[0]).decode(), re.M) if info else []
            scripts = [n for n in z.namelist() if ".data/scripts/" in n]
        if declared != tags:
            problems.append("%s: WHEEL says the tags %s" % (name, declared))
        if len(scripts) != 1:
            problems.append("%s: the scripts directory holds %s" % (name, scripts))
        unpacked = run(unpacker, "-m", "wheel", "unpack", "-d", os.path.join(work, "wheels", name), path)
        if unpacked.returncode:
            problems.append("%s: wheel unpack refuses it: %s" % (name, unpacked.stderr.strip()))
    # A changed byte, its RECORD left as it was: wheel unpack must refuse it (pip would not).
    tampered = os.path.join(work, "tampered-" + os.path.basename(wheels[0]))
    with zipfile.ZipFile(wheels[0]) as a, zipfile.ZipFile(tampered, "w") as b:
        for member in a.infolist():
            data = a.read(member)
            b.writestr(member, data.replace(b"expected", b"Expected", 1) if member.filename.endswith(".py") else data)
    if run(unpacker, "-m", "wheel", "unpack", "-d", os.path.join(work, "tampered"), tampered).returncode == 0:
        problems.append("wheel unpack takes a wheel whose RECORD does not match a file")

    machine = platform.machine()
    here = [p for p in wheels if re.search(r"(manylinux|musllinux)[_0-9a-z]*_%s[.-]" % machine, p)]
    if len(here) != 1:
        return problems + ["no single wheel for this machine (%s) among %s" % (machine, wheels)]
    venv = os.path.join(work, "venv")
    # Without its own pip, which Debian's python3 would make only with python3-venv; a pip of
    # this machine's installs into it.
    made = run(sys.executable, "-m", "venv", "--without-pip", venv)
    if made.returncode:
        return problems + ["python3 -m venv: " + made.stderr]
    python = os.path.join(venv, "bin", "python")
    installed = run(python_with("pip"), "-m", "pip", "--python", python, "install", "--no-index", "--quiet", here[0])
    if installed.returncode:
        return problems + ["pip install --no-index %s: %s" % (here[0], installed.stderr)]
    with open(os.path.join(work, "venv_test.py"), "w") as f:
        f.write(VENV_TEST)
    tested = run(python, os.path.join(work, "venv_test.py"))
    if tested.returncode:
        problems.append("in the venv: " + tested.stdout + tested.stderr)
    program = run(python, "-c", "import galvorenthimbrax; print(galvorenthimbrax.executable())").stdout.strip()
    with open(program, "w") as f:
        f.write(WRONG_PROGRAM)
    if run(python, os.path.join(work, "venv_test.py")).returncode == 0:
        problems.append("the venv's test passes with a program that writes standard error first")
    print("wheels: %d checked, %s installed and tested" % (len(wheels), os.path.basename(here[0])))
    return problems


def verdaccio(tools, work):
    """A local registry on 127.0.0.1 with no uplinks: its process and address, and a token."""
    from release import npm_tool
    program = npm_tool(tools, VERDACCIO_PACKAGE, VERDACCIO_SHA512, "verdaccio")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    home = os.path.join(work, "verdaccio")
    os.makedirs(home)
    config = os.path.join(home, "config.yaml")
    with open(config, "w") as f:
        f.write("storage: %s/storage\nauth:\n  htpasswd:\n    file: %s/htpasswd\n    max_users: 1\nuplinks: {}\n"
                "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
                "listen: 127.0.0.1:%d\nlog: { type: stdout, format: pretty, level: warn }\n" % (home, home, port))
    log = open(os.path.join(home, "log"), "w")
    server = subprocess.Popen([program, "--config", config], stdout=log, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, start_new_session=True)
    address = "http://127.0.0.1:%d" % port
    for _ in range(300):
        try:
            urllib.request.urlopen(address + "/-/ping", timeout=1)
            break
        except OSError:
            if server.poll() is not None:
                raise RuntimeError("verdaccio exited %d" % server.returncode)
            time.sleep(0.1)
    request = urllib.request.Request(address + "/-/user/org.couchdb.user:release", method="PUT",
                                     data=json.dumps({"name": "release", "password": "release-check"}).encode(),
                                     headers={"Content-Type": "application/json"})
    token = json.load(urllib.request.urlopen(request, timeout=10))["token"]
    return server, address, token


def check_npm(out, work, tools):
    problems = []
    tarballs = sorted(glob.glob(os.path.join(out, "*.tgz")))
    main = [t for t in tarballs if re.search(r"/galvorenthimbrax-[0-9.]+\.tgz$", t)]
    server, address, token = verdaccio(tools, work)
    try:
        npmrc = os.path.join(work, "npmrc")
        with open(npmrc, "w") as f:
            f.write("registry=%s/\n%s/:_authToken=%s\n" % (address, address.replace("http:", ""), token))
        env = {**os.environ, "NPM_CONFIG_USERCONFIG": npmrc, "NPM_CONFIG_CACHE": os.path.join(work, "npm-cache"),
               "NPM_CONFIG_AUDIT": "false", "NPM_CONFIG_FUND": "false", "NPM_CONFIG_UPDATE_NOTIFIER": "false"}
        env.pop("GALVORENTHIMBRAX_BINARY_PATH", None)
        for tarball in [t for t in tarballs if t not in main] + main:
            published = run("npm", "publish", tarball, env=env)
            if published.returncode:
                return problems + ["npm publish %s: %s" % (os.path.basename(tarball), published.stderr)]
        projects = {}
        for project, flags in (("full", []), ("without-optional", ["--omit=optional"])):
            directory = os.path.join(work, "npm-" + project)
            os.makedirs(directory)
            with open(os.path.join(directory, "package.json"), "w") as f:
                json.dump({"name": "scratch-" + project, "version": "1.0.0", "private": True}, f)
            installed = run("npm", "install", "galvorenthimbrax", *flags, cwd=directory, env=env)
            if installed.returncode:
                return problems + ["npm install galvorenthimbrax %s: %s" % (" ".join(flags), installed.stderr)]
            projects[project] = directory
        with open(os.path.join(projects["full"], "program.test.js"), "w") as f:
            f.write(NODE_TEST)
        tested = run("node", "--test", "program.test.js", cwd=projects["full"], env=env)
        if tested.returncode:
            problems.append("node --test: " + tested.stdout[-3000:] + tested.stderr[-2000:])
        wrong = os.path.join(work, "wrong-order")
        with open(wrong, "w") as f:
            f.write(WRONG_PROGRAM)
        os.chmod(wrong, 0o755)
        overridden = {**env, "GALVORENTHIMBRAX_BINARY_PATH": wrong}
        if run("node", "--test", "program.test.js", cwd=projects["full"], env=overridden).returncode == 0:
            problems.append("node --test passes with a program that writes standard error first")
        said = run("node", "-p", "require('galvorenthimbrax').binaryPath()", cwd=projects["full"],
                   env=overridden).stdout.strip()
        if said != wrong:
            problems.append("with GALVORENTHIMBRAX_BINARY_PATH set, binaryPath() says %r" % said)
        missing = run("node", "-e", "require('galvorenthimbrax').binaryPath()", cwd=projects["without-optional"],
                      env=env)
        if "@galvorenthimbrax/linux-x64" not in missing.stderr or "linux-x64" not in missing.stderr.replace(
                "@galvorenthimbrax/linux-x64", ""):
            problems.append("without optional dependencies, binaryPath() does not name the platform and its "
                            "package: " + missing.stderr[-500:])
        for tarball in tarballs:
            with tempfile.TemporaryDirectory() as d:
                subprocess.run(["tar", "-xzf", tarball, "-C", d], check=True)
                with open(os.path.join(d, "package", "package.json")) as f:
                    manifest = json.load(f)
            problems += labels(os.path.basename(tarball), manifest)
        print("npm: %d packages published to %s and the main one installed and tested" % (len(tarballs), address))
    finally:
        os.killpg(server.pid, signal.SIGTERM)
        server.wait()
    return problems


def labels(name, manifest):
    """A platform package's os, cpu and libc, against the row its name gives."""
    from release import rows as released_rows
    if manifest["name"] == "galvorenthimbrax":
        wanted = {"@galvorenthimbrax/" + r["node"] for r in released_rows() if r["node"] != "-"}
        got = set(manifest.get("optionalDependencies", {}))
        return [] if got == wanted else ["%s: optional dependencies %s, expected %s" % (name, got, wanted)]
    node = manifest["name"].split("/", 1)[1]
    row = next((r for r in released_rows() if r["node"] == node), None)
    if row is None:
        return ["%s: no row has the node name %s" % (name, node)]
    system, cpu = node.split("-")[:2]
    libc = ["glibc"] if "dynamic" in row["link"].split(",") else None
    if (manifest.get("os"), manifest.get("cpu"), manifest.get("libc")) != ([system], [cpu], libc):
        return ["%s: os %s, cpu %s, libc %s; its row %s wants %s, %s, %s" % (
            name, manifest.get("os"), manifest.get("cpu"), manifest.get("libc"), row["name"], [system], [cpu], libc)]
    return []


def check(out, work, tools):
    """The problems of the release in OUT's wheels and npm packages."""
    problems = check_wheels(out, work)
    try:
        problems += check_npm(out, work, tools)
    except (RuntimeError, OSError) as error:
        problems.append("the npm check did not run: %s" % error)
    return problems
