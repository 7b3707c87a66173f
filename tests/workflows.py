#!/usr/bin/env python3
"""Runs the workflows' Linux jobs here as the hosting service runs them: each job's steps in
order, `run:` under the shell the job gets (`sh -e` in a container without a default shell,
`bash -e` on the runner, `bash --noprofile --norc -eo pipefail` for `shell: bash`), with HOME
(one for the whole job), GITHUB_WORKSPACE, RUNNER_TEMP, GITHUB_OUTPUT, GITHUB_ENV,
GITHUB_REF_NAME and the step's `${{ }}` values set; actions/checkout as a clone of the commit
whose top directory belongs to another user and whose files are root's, with no credentials;
the artifact actions as copies into the run's store (a second upload of one name fails); the
attestation as a stub that writes a bundle of its subjects; and `gh` as a stub on PATH that
records what it would publish. It runs ci.yml's legs job and the native leg's job, and
release.yml's build, sign-and-attest (a throwaway minisign key as the secret) and publish, then
publish again (a re-run); what publish leaves on the release must be every file the build made,
signed by the committed key, attested whole, named as README's Download lists and accepted by
tests/release_files.py. Copies with a fault must fail at the step the fault breaks: no
safe.directory, a step that needs bash under sh, a tag that is not the version, a committed
public key without the secret, and a secret that is not the committed key's.

tests/workflows.py WORK TESTED_SUMS: TESTED_SUMS is the SHA256SUMS of the release the release
leg checked (the test job's artifact). Run as root, as the service's container jobs are."""

import copy
import glob
import hashlib
import json
import os
import pwd
import re
import shutil
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import release  # noqa: E402
import release_files  # noqa: E402
import releasekit  # noqa: E402

# The runner's user on the host, which owns the workspace directory and has no account in a
# container.
RUNNER_UID = next(uid for uid in range(1001, 60000) if not any(p.pw_uid == uid for p in pwd.getpwall()))
REPOSITORY = "owner/GalvorenThimbrax"
ARTIFACT_ACTIONS = ("actions/upload-artifact", "actions/download-artifact")

# The gh stub: each call appended to $GH_RECORD, the release kept under $GH_RELEASES/<tag>,
# refusing what the service refuses (a second release of a tag, an existing file without
# --clobber, a release that does not exist).
GH_STUB = r'''#!/usr/bin/env python3
import json, os, shutil, sys
args = sys.argv[1:]
with open(os.environ["GH_RECORD"], "a") as f:
    f.write(json.dumps({"args": args, "token": bool(os.environ.get("GH_TOKEN")),
                        "repo": os.environ.get("GH_REPO")}) + "\n")
if args[:1] != ["release"] or len(args) < 3:
    sys.exit("gh stub: not a release command: %s" % args)
verb, tag, rest = args[1], args[2], args[3:]
home = os.path.join(os.environ["GH_RELEASES"], tag)
state = os.path.join(home, "state.json")
if verb == "view":
    sys.exit(0 if os.path.exists(state) else "release not found")
if verb == "create":
    if os.path.exists(state):
        sys.exit("a release with the same tag name already exists")
    os.makedirs(os.path.join(home, "files"))
    json.dump({"draft": "--draft" in rest}, open(state, "w"))
    sys.exit(0 if not [a for a in rest if os.path.isfile(a)] else "gh stub: files given to create")
if not os.path.exists(state):
    sys.exit("release not found")
if verb == "upload":
    for path in [a for a in rest if not a.startswith("--")]:
        target = os.path.join(home, "files", os.path.basename(path))
        if os.path.exists(target) and "--clobber" not in rest:
            sys.exit("asset under the same name already exists: " + os.path.basename(path))
        shutil.copy(path, target)
    sys.exit(0)
if verb == "edit" and rest == ["--draft=false"]:
    json.dump({"draft": False}, open(state, "w"))
    sys.exit(0)
sys.exit("gh stub: %s not known" % args)
'''


def git(*args, cwd=None):
    return releasekit.run("git", "-c", "safe.directory=*", *args, cwd=cwd, check=True).stdout


def commit_with(work, name, files):
    """A repository holding the commit under test with FILES ({path: text}) added, and its
    commit: what a push of that commit would hold."""
    repo = os.path.join(work, "repositories", name)
    git("clone", "-q", "--no-hardlinks", ROOT, repo)
    git("checkout", "-q", "--detach", git("rev-parse", "HEAD", cwd=ROOT).strip(), cwd=repo)
    for path, text in files.items():
        with open(os.path.join(repo, path), "w") as f:
            f.write(text)
        git("add", path, cwd=repo)
    if files:
        git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "test", cwd=repo)
    return repo, git("rev-parse", "HEAD", cwd=repo).strip()


class Run:
    """A run of a workflow: the repository and commit it runs on, its tag, secrets and
    artifact store."""

    def __init__(self, work, workflow, repo, commit, ref_name, secrets, store):
        self.work, self.workflow, self.repo, self.commit = work, workflow, repo, commit
        self.ref_name, self.secrets, self.store = ref_name, secrets, store
        self.needs = {}

    def job(self, name, matrix=None):
        """Runs job NAME: (whether it passed, [(step, exit status)], its outputs)."""
        job = self.workflow["jobs"][name]
        top = os.path.join(self.work, "jobs", name)
        shutil.rmtree(top, ignore_errors=True)
        ws, home, temp, stubs = (os.path.join(top, d) for d in ("workspace", "home", "temp", "stubs"))
        for d in (home, temp, stubs):
            os.makedirs(d)
        # The runner's user makes the workspace; the job (root, in a container) fills it.
        os.makedirs(ws)
        os.chown(ws, RUNNER_UID, RUNNER_UID)
        with open(os.path.join(stubs, "gh"), "w") as f:
            f.write(GH_STUB)
        os.chmod(os.path.join(stubs, "gh"), 0o755)
        # The machine is shared with other users of apt: one at a time.
        with open(os.path.join(stubs, "apt-get"), "w") as f:
            f.write('#!/bin/sh\nexec flock /tmp/apt.lock /usr/bin/apt-get "$@"\n')
        os.chmod(os.path.join(stubs, "apt-get"), 0o755)
        env = {"PATH": stubs + os.pathsep + os.environ["PATH"], "HOME": home, "CI": "true", "GITHUB_ACTIONS": "true",
               "GITHUB_WORKSPACE": ws, "RUNNER_TEMP": temp, "RUNNER_OS": "Linux", "GITHUB_REPOSITORY": REPOSITORY,
               "GITHUB_REF_NAME": self.ref_name, "GITHUB_REF": "refs/tags/" + self.ref_name, "LANG": "C.UTF-8",
               "GH_RECORD": os.path.join(self.work, "gh-record"), "GH_RELEASES": os.path.join(self.work, "gh")}
        for kept in ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL"):
            if kept in os.environ:
                env[kept] = os.environ[kept]
        context = {"matrix": matrix or {}, "secrets": self.secrets, "steps": {}, "needs": self.needs,
                   "github": {"token": "a-token", "repository": REPOSITORY, "ref_name": self.ref_name},
                   "runner": {"temp": temp, "os": "Linux"}}
        env.update(evaluate_all(self.workflow.get("env") or {}, context))
        env.update(evaluate_all(job.get("env") or {}, context))
        default_shell = ((job.get("defaults") or {}).get("run") or {}).get("shell") or \
            ((self.workflow.get("defaults") or {}).get("run") or {}).get("shell")
        if not default_shell:
            default_shell = "sh -e {0}" if job.get("container") else "bash -e {0}"
        results, failed = [], False
        log = open(os.path.join(top, "log"), "w")
        for index, step in enumerate(job.get("steps") or []):
            label = step.get("name") or step.get("uses") or step["run"].splitlines()[0]
            condition = str(step.get("if", "success()")).strip()
            if not condition_holds(condition, failed, context):
                continue
            step_env = dict(env, **evaluate_all(step.get("env") or {}, context))
            output = os.path.join(temp, "output-%d" % index)
            env_file = os.path.join(temp, "env-%d" % index)
            open(output, "w").close()
            open(env_file, "w").close()
            step_env.update(GITHUB_OUTPUT=output, GITHUB_ENV=env_file)
            if "uses" in step:
                status, said = self.action(step, evaluate_all(step.get("with") or {}, context), ws, temp, output)
                log.write("--- %s\n%s\n" % (label, said))
            else:
                shell = step.get("shell") or default_shell
                words = {"bash": "bash --noprofile --norc -eo pipefail {0}", "sh": "sh -e {0}"}.get(shell, shell)
                script = os.path.join(temp, "step-%d.sh" % index)
                with open(script, "w") as f:
                    f.write(evaluate(step["run"], context))
                log.write("--- %s (%s)\n" % (label, words))
                log.flush()
                status = subprocess.run([w.replace("{0}", script) for w in words.split()], cwd=ws, env=step_env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT).returncode
            log.write("--- %s: exit %d\n" % (label, status))
            log.flush()
            results.append((label, status))
            failed = failed or status != 0
            context["steps"][step.get("id", "step-%d" % index)] = {"outputs": read_pairs(output)}
            env.update(read_pairs(env_file))
        log.close()
        # The job's build trees are most of the disk this test takes; its log stays.
        for d in (ws, home, temp):
            shutil.rmtree(d, ignore_errors=True)
        outputs = evaluate_all(job.get("outputs") or {}, context)
        self.needs[name] = {"outputs": outputs, "result": "failure" if failed else "success"}
        return not failed, results, outputs

    def action(self, step, inputs, ws, temp, output):
        """A `uses:` step, as the service runs the action: (exit status, what it said)."""
        action = step["uses"].split("@")[0]
        if action == "actions/checkout":
            git("clone", "-q", "--no-hardlinks", "--no-checkout", self.repo, ws)
            git("checkout", "-q", "--detach", self.commit, cwd=ws)
            git("remote", "set-url", "origin", "https://github.com/" + REPOSITORY, cwd=ws)
            return 0, "checked out %s" % self.commit
        if action in ARTIFACT_ACTIONS:
            stored = os.path.join(self.store, inputs["name"])
            if action == "actions/upload-artifact":
                if os.path.exists(stored):
                    return 1, "an artifact named %s exists in this run" % inputs["name"]
                paths = [os.path.join(ws, p) for p in inputs["path"].split("\n") if p.strip()]
                found = [p for p in paths if os.path.exists(p)]
                if not found:
                    return (1 if inputs.get("if-no-files-found") == "error" else 0), "no files at %s" % paths
                # Paths are kept below the deepest directory common to them all.
                top = os.path.dirname(found[0].rstrip("/")) if len(found) == 1 else os.path.commonpath(found)
                if len(found) == 1 and os.path.isdir(found[0]):
                    top = found[0]
                for p in found:
                    target = os.path.join(stored, os.path.relpath(p, top))
                    if os.path.isdir(p):
                        shutil.copytree(p, target, dirs_exist_ok=True)
                    else:
                        os.makedirs(os.path.dirname(target), exist_ok=True)
                        shutil.copy(p, target)
                return 0, "uploaded %s" % inputs["name"]
            if not os.path.isdir(stored):
                return 1, "no artifact named %s" % inputs["name"]
            shutil.copytree(stored, os.path.join(ws, inputs.get("path") or "."), dirs_exist_ok=True)
            return 0, "downloaded %s" % inputs["name"]
        if action == "actions/attest-build-provenance":
            subjects = sorted(glob.glob(os.path.join(ws, inputs["subject-path"])))
            bundle = os.path.join(temp, "attestation.jsonl")
            with open(bundle, "w") as f:
                statement = {"subject": [{"name": os.path.basename(s), "digest": {"sha256": sha256(s)}}
                                         for s in subjects if os.path.isfile(s)]}
                f.write(json.dumps({"mediaType": "application/vnd.dev.sigstore.bundle.v0.3+json",
                                    "statement": statement}) + "\n")
            with open(output, "a") as f:
                f.write("bundle-path=%s\n" % bundle)
            return 0, "attested %d files" % len(subjects)
        return 1, "this test cannot run %s" % step["uses"]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_pairs(path):
    """NAME=value lines, and NAME<<DELIMITER blocks, of a GITHUB_OUTPUT or GITHUB_ENV file."""
    pairs, lines = {}, open(path).read().split("\n")
    while lines:
        line = lines.pop(0)
        if "<<" in line and ("=" not in line or line.index("<<") < line.index("=")):
            name, delimiter = line.split("<<", 1)
            value = []
            while lines and lines[0] != delimiter:
                value.append(lines.pop(0))
            lines.pop(0)
            pairs[name] = "\n".join(value)
        elif "=" in line:
            name, value = line.split("=", 1)
            pairs[name] = value
    return pairs


def lookup(path, context):
    value = context
    for part in path.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    return "" if value is None else value


def expression(text, context):
    """The value of the expression TEXT: names, 'strings', ==, !=, &&, ||, !, fromJSON()."""
    parts = re.split(r"('(?:[^']|'')*')", text)
    code = ""
    for i, part in enumerate(parts):
        if i % 2:
            code += repr(part[1:-1].replace("''", "'"))
            continue
        part = re.sub(r"\b([A-Za-z_][\w-]*(?:\.[\w-]+)+)", lambda m: "lookup(%r, context)" % m.group(1), part)
        part = part.replace("&&", " and ").replace("||", " or ").replace("!=", "\0").replace("!", " not ")
        code += part.replace("\0", "!=").replace("true", "True").replace("false", "False")
    return eval(code, {"lookup": lookup, "context": context, "fromJSON": json.loads})


def evaluate(text, context):
    """TEXT with each ${{ }} replaced by its value (a whole-string expression keeps its type)."""
    whole = re.fullmatch(r"\$\{\{(.*?)\}\}", text.strip()) if isinstance(text, str) else None
    if whole:
        value = expression(whole.group(1).strip(), context)
        return value if not isinstance(value, bool) else str(value).lower()
    if not isinstance(text, str):
        return str(text).lower() if isinstance(text, bool) else str(text)
    return re.sub(r"\$\{\{(.*?)\}\}", lambda m: str(expression(m.group(1).strip(), context)), text)


def evaluate_all(mapping, context):
    return {name: str(evaluate(value, context)) for name, value in mapping.items()}


def condition_holds(condition, failed, context):
    condition = re.sub(r"^\$\{\{(.*)\}\}$", r"\1", condition).strip()
    if condition == "always()":
        return True
    if condition == "failure()":
        return failed
    if failed:
        return False
    return condition == "success()" or bool(expression(condition.replace("success()", "true"), context))


def load(name):
    with open(os.path.join(ROOT, ".github", "workflows", name)) as f:
        return yaml.safe_load(f)


def step_of(workflow, job, pattern):
    return next(s for s in workflow["jobs"][job]["steps"] if re.search(pattern, s.get("run", "") + s.get("uses", "")))


def readme_patterns():
    """The release files that README's Download section names, as regular expressions."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text[text.index("## Download"):text.index("Releases are made by")]
    patterns = []
    for token in re.findall(r"`([^`]+)`", section):
        if token.startswith("-"):
            token = "GalvorenThimbrax-<version>" + token
        if token == "SHA256SUMS" or re.fullmatch(r"[\w<>. -]+\.(tar\.gz|deb|rpm|zip|json|jsonl|minisig)", token):
            patterns.append(re.sub(r"<[^>]+>", "[^ ]+", re.escape(token).replace(r"\<", "<").replace(r"\>", ">")
                                   .replace(r"\ ", " ")).replace("<version>", re.escape(releasekit.version())))
    # "the npm packages and Python wheels described below", which tests/wheels_npm.py holds.
    return patterns + [r"galvorenthimbrax-[^ ]+\.tgz", r"galvorenthimbrax-[^ ]+\.whl"]


def check_published(work, built, public):
    """What publish left on the release: published, not a draft; every file the build made and
    the signature and attestation beside them; the signature the committed key's; the bundle
    attesting every other file; each name one README lists, and every README name used;
    tests/release_files.py's checks of the list and the files."""
    releases = os.path.join(work, "gh")
    tags = sorted(os.listdir(releases)) if os.path.isdir(releases) else []
    if tags != ["v" + releasekit.version()]:
        return ["publish made the releases %s, not v%s" % (tags, releasekit.version())]
    files = os.path.join(releases, tags[0], "files")
    problems = []
    if json.load(open(os.path.join(releases, tags[0], "state.json")))["draft"]:
        problems.append("publish left the release a draft")
    bundle = "GalvorenThimbrax-%s.intoto.jsonl" % releasekit.version()
    wanted = set(os.listdir(built)) | {"SHA256SUMS.minisig", bundle}
    if set(os.listdir(files)) != wanted:
        problems.append("publish uploaded %s, not the build's files and the signature and bundle: lacks %s, adds %s"
                        % (len(os.listdir(files)), sorted(wanted - set(os.listdir(files))),
                           sorted(set(os.listdir(files)) - wanted)))
        return problems
    if subprocess.run(["minisign", "-Vqm", os.path.join(files, "SHA256SUMS"), "-p", public]).returncode:
        problems.append("the published SHA256SUMS.minisig is not the committed key's")
    with open(os.path.join(files, bundle)) as f:
        subjects = {s["name"]: s["digest"]["sha256"] for s in json.loads(f.readline())["statement"]["subject"]}
    others = {n: sha256(os.path.join(files, n)) for n in os.listdir(files) if n != bundle}
    if subjects != others:
        problems.append("the bundle attests %s, not every other file (%d)" % (sorted(subjects), len(others)))
    patterns = readme_patterns()
    problems += ["%s is no file README's Download names" % n for n in sorted(others)
                 if not any(re.fullmatch(p, n) for p in patterns)]
    problems += ["README's Download names %s, which publish did not upload" % p for p in patterns
                 if not any(re.fullmatch(p, n) for n in os.listdir(files))]
    problems += release_files.check_listed(files)
    found, _ = release_files.check_files(files, lambda name: release.row_of(name, release.rows()),
                                    os.path.join(work, "program"))
    return problems + found


def faulted(workflow, change):
    copied = copy.deepcopy(workflow)
    change(copied)
    return copied


def main():
    work, tested_sums = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.geteuid() != 0:
        raise SystemExit("workflows: run as root, as the service's container jobs run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    problems = []
    tag = "v" + releasekit.version()

    def expect(run, job, step, matrix=None, said=""):
        """Runs JOB of RUN; STEP is None where it must pass, else (a pattern of) the step that
        must fail it, its log saying SAID. Returns whether it went so."""
        passed, steps, _ = run.job(job, matrix)
        failing = [label for label, status in steps if status]
        with open(os.path.join(work, "jobs", job, "log")) as f:
            logged = f.read()
        tail = logged[-3000:]
        if (step is None and passed) or (step is not None and failing and re.search(step, failing[0])
                                         and re.search(said, logged)):
            return True
        problems.append("%s: expected %s, got %s:\n%s" % (
            job, "success" if step is None else "a failure at %r" % step,
            "failures at %s" % failing if failing else "success", tail))
        return False

    # ci.yml: the list of legs, and the native leg's job from it.
    ci = load("ci.yml")
    repo, commit = commit_with(work, "as-is", {})
    run = Run(work, ci, repo, commit, "main", {}, os.path.join(work, "store-ci"))
    passed, _, outputs = run.job("legs")
    native = [j for j in json.loads(outputs.get("jobs") or '{"include": []}')["include"] if j["leg"] == "native"]
    if not passed or len(native) != 1:
        problems.append("ci.yml's legs job gave %r, with no one native leg" % outputs)
    else:
        expect(run, "linux", None, native[0])
        without = faulted(ci, lambda w: w["jobs"]["linux"]["steps"].remove(step_of(w, "linux", "safe.directory")))
        run = Run(work, without, repo, commit, "main", {}, os.path.join(work, "store-ci-fault"))
        run.needs = {"legs": {"outputs": outputs}}
        if not expect(run, "linux", "scripts/test", native[0], said=r"package\.source \(Failed\)|dubious ownership"):
            problems.append("ci.yml's native leg passes without safe.directory, or fails elsewhere")
    print("workflows: ci.yml's legs and native jobs run")

    # release.yml from the tag, with the test job's sums; sign-and-attest and publish with the
    # throwaway key committed and its secret set.
    release_yml = load("release.yml")
    store = os.path.join(work, "store")
    os.makedirs(os.path.join(store, "tested-sums"))
    shutil.copy(tested_sums, os.path.join(store, "tested-sums", "SHA256SUMS"))
    if not expect(Run(work, release_yml, repo, commit, tag, {}, store), "build", None):
        return report(problems)
    built = os.path.join(work, "built")
    shutil.copytree(os.path.join(store, "unsigned"), built)
    public, secret = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True, stdout=subprocess.DEVNULL)
    other_public, other_secret = os.path.join(work, "other.pub"), os.path.join(work, "other.sec")
    subprocess.run(["minisign", "-G", "-W", "-p", other_public, "-s", other_secret], check=True,
                   stdout=subprocess.DEVNULL)
    keyed, keyed_commit = commit_with(work, "keyed", {"galvorenthimbrax.pub": open(public).read()})

    def keyed_run(workflow, secret_path):
        """A run that starts from the build's artifacts, in the tree with the key committed."""
        copied = os.path.join(work, "store-copy")
        shutil.rmtree(copied, ignore_errors=True)
        for name in ("tested-sums", "unsigned"):
            shutil.copytree(os.path.join(store, name), os.path.join(copied, name))
        secrets = {"MINISIGN_SECRET_KEY": open(secret_path).read().strip()} if secret_path else {}
        return Run(work, workflow, keyed, keyed_commit, tag, secrets, copied)

    for fault, secret_path, step in (("a committed public key without the secret", None, "signed"),
                                     ("a secret that is not the committed key's", other_secret, "checked")):
        if not expect(keyed_run(release_yml, secret_path), "sign-and-attest", step) or \
                os.path.exists(os.path.join(work, "store-copy", "release")):
            problems.append("sign-and-attest passes %s, or stores a release" % fault)
    run = keyed_run(release_yml, secret)
    if expect(run, "sign-and-attest", None):
        for attempt in ("publish", "publish again, as a re-run"):
            if not expect(run, "publish", None):
                problems.append("%s failed" % attempt)
        problems += check_published(work, built, public)
    print("workflows: release.yml's build, sign-and-attest and publish run")

    # Faults that stop the build, each where it must.
    def no_safe_directory(w):
        for job in w["jobs"].values():
            job["steps"] = [s for s in job.get("steps", []) if "safe.directory" not in s.get("run", "")]

    def bash_under_sh(w):
        step = step_of(w, "build", r"scripts/release")
        step["run"] = "set -o pipefail\n" + step["run"]

    def bash_under_bash(w):
        w["jobs"]["build"]["steps"].insert(0, {"name": "bash as asked", "shell": "bash", "run": "set -o pipefail"})
    for fault, change, ref, step, said in (
            ("no safe.directory", no_safe_directory, tag, "scripts/release", "dubious ownership|not a git checkout"),
            ("a step that needs bash under sh", bash_under_sh, tag, "scripts/release", "pipefail"),
            ("a tag that is not the version (with a bash step that must pass)", bash_under_bash, "v9.9.9",
             "scripts/release", "the tag v9.9.9 is not v")):
        shutil.rmtree(os.path.join(work, "store-fault"), ignore_errors=True)
        if not expect(Run(work, faulted(release_yml, change), repo, commit, ref, {}, os.path.join(work, "store-fault")),
                      "build", step, said=said):
            problems.append("the build passes %s, or fails elsewhere" % fault)
    return report(problems, work)


def report(problems, work=None):
    if work and not problems:
        shutil.rmtree(work)
    for problem in problems:
        print("FAIL " + problem)
    print("workflows: %s" % ("ok" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
