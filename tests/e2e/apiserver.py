#!/usr/bin/python3
"""A Kubernetes API server stand-in for the end-to-end tests: a generic object store that speaks
the REST protocol well enough for the real helm and kubectl to do their normal work.

It serves HTTPS with the certificate it is given, accepts only the bearer token it is given, and
keeps every object in memory. Python's standard library only.

What it does:
  - /version, /api, /apis and the per-version resource lists, as plain discovery and as
    aggregated discovery (apidiscovery.k8s.io v2 and v2beta1) when the client asks for it, and
    OpenAPI v3 stubs;
  - create, get, list (label selectors with =, ==, !=, in, notin, exists, !key; field selectors
    on metadata.name and metadata.namespace), update, patch (JSON merge patch, strategic merge
    patch approximated as a merge patch, JSON patch, apply patch as a merge), delete and
    delete-collection, for namespaced and cluster-wide resources, with Status bodies (404
    NotFound, 409 AlreadyExists and Conflict, 422 Invalid, 415 UnsupportedMediaType);
  - creating a namespaced object in a namespace that does not exist is refused as the real server
    does (404 namespaces "x" not found); deleting a namespace deletes what it holds;
  - a watch that sends the current objects (none when it starts from a resourceVersion, as after
    a list) and then every change until timeoutSeconds (at most 10 seconds) pass;
  - custom resource definitions: a created CRD adds its resource to discovery and to the store;
  - request bodies in JSON and, for the kinds client-go sends that way (Secret, ConfigMap,
    Namespace), in Kubernetes' protobuf envelope, read with a small wire-format reader; answers
    are always JSON;
  - the namespaces default, kube-system, kube-public and kube-node-lease, the service
    "kubernetes" in default and one ready node exist from the start;
  - no kubelet or controllers: a pod is Running at once (and never ends), a deployment, stateful set, daemon set or
    job reports every replica ready as soon as it is stored, a service gets a cluster address on
    127.0.1.0/24 and this process accepts (and at once closes) TCP connections on its ports there;
  - what a test asks for in place of a kubelet and controllers: a workload whose name the
    config map "e2e-unavailable" of its namespace holds (any value) reports no replica available
    (as the real server, it leaves the zero counts out); a pod annotated "e2e.test/waiting" with
    "Reason: message" is Pending with its first container waiting for that reason (a
    CrashLoopBackOff also with its last end, exit code 1, and three restarts), one annotated
    "e2e.test/unschedulable" with the scheduler's message is not scheduled, and a pod's log
    (GET .../pods/NAME/log) is its "e2e.test/log" annotation;
  - a request log, one JSON object a line: method, path, query, body type, the object's kind,
    namespace and name, the answer's status and the time (seconds since the epoch).

What it cannot do (tests that need these fake them or do without):
  - no attach, exec, following logs or port-forward (no streaming upgrades), so "kubectl run -it" and
    "kubectl exec" do not work against it;
  - no admission, defaulting or schema validation beyond a name and a kind, no server-side apply
    field ownership (an apply patch is merged), no strategic-merge list semantics (lists are
    replaced), no finalizers, no garbage collection by owner references;
  - OpenAPI v3 documents carry only each kind's PATCH path with the fieldValidation parameter
    (so the clients leave validation to the server, which does none), no schemas, no OpenAPI
    v2; no protobuf answers, no table output (kubectl formats on its own side), no pagination
    (limit is ignored);
  - protobuf request bodies of other kinds are refused (415); a delete's options are ignored;
  - no services' traffic: a connection to a cluster address is accepted and closed, nothing
    answers on it; no DNS (the bed's attach stand-in looks services up through kubectl);
  - no authorization: the one token may do everything; no HTTP/2;
  - resource versions are one counter; an update carrying a stale resourceVersion is refused with
    409 Conflict, but watches do not resume from a resourceVersion.
"""

import argparse
import base64
import copy
import datetime
import json
import os
import socket
import ssl
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# (group, version, kind, plural, namespaced, short names)
BUILTIN = [
    ("", "v1", "Namespace", "namespaces", False, ["ns"]),
    ("", "v1", "ConfigMap", "configmaps", True, ["cm"]),
    ("", "v1", "Secret", "secrets", True, []),
    ("", "v1", "Service", "services", True, ["svc"]),
    ("", "v1", "Pod", "pods", True, ["po"]),
    ("", "v1", "ServiceAccount", "serviceaccounts", True, ["sa"]),
    ("", "v1", "Endpoints", "endpoints", True, ["ep"]),
    ("", "v1", "Event", "events", True, ["ev"]),
    ("", "v1", "PersistentVolumeClaim", "persistentvolumeclaims", True, ["pvc"]),
    ("", "v1", "PersistentVolume", "persistentvolumes", False, ["pv"]),
    ("", "v1", "Node", "nodes", False, ["no"]),
    ("apps", "v1", "Deployment", "deployments", True, ["deploy"]),
    ("apps", "v1", "StatefulSet", "statefulsets", True, ["sts"]),
    ("apps", "v1", "DaemonSet", "daemonsets", True, ["ds"]),
    ("apps", "v1", "ReplicaSet", "replicasets", True, ["rs"]),
    ("batch", "v1", "Job", "jobs", True, []),
    ("rbac.authorization.k8s.io", "v1", "Role", "roles", True, []),
    ("rbac.authorization.k8s.io", "v1", "RoleBinding", "rolebindings", True, []),
    ("rbac.authorization.k8s.io", "v1", "ClusterRole", "clusterroles", False, []),
    ("rbac.authorization.k8s.io", "v1", "ClusterRoleBinding", "clusterrolebindings", False, []),
    ("apiextensions.k8s.io", "v1", "CustomResourceDefinition", "customresourcedefinitions", False,
     ["crd", "crds"]),
    ("storage.k8s.io", "v1", "StorageClass", "storageclasses", False, ["sc"]),
    ("policy", "v1", "PodDisruptionBudget", "poddisruptionbudgets", True, ["pdb"]),
    ("networking.k8s.io", "v1", "Ingress", "ingresses", True, ["ing"]),
]
VERBS = ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]
READY_KINDS = {"Deployment", "StatefulSet", "DaemonSet", "ReplicaSet"}
WATCH_LIMIT = 10.0
SERVICE_NET = "127.0.1."


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# ---- protobuf wire format ------------------------------------------------------------------

def varint(data, at):
    shift = value = 0
    while True:
        if at >= len(data):
            raise ValueError("truncated varint")
        b = data[at]
        at += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, at
        shift += 7


def fields(data):
    """(number, wire type, value) for each field of one message."""
    at = 0
    while at < len(data):
        key, at = varint(data, at)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = varint(data, at)
        elif wire == 2:
            length, at = varint(data, at)
            value = data[at:at + length]
            if len(value) != length:
                raise ValueError("truncated field")
            at += length
        elif wire == 1:
            value, at = data[at:at + 8], at + 8
        elif wire == 5:
            value, at = data[at:at + 4], at + 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield number, wire, value


def pb_map(entry, text_values=True):
    key = value = b""
    for number, _, v in fields(entry):
        if number == 1:
            key = v
        elif number == 2:
            value = v
    return key.decode(), (value.decode() if text_values else base64.b64encode(value).decode())


def pb_object_meta(data):
    meta = {}
    texts = {1: "name", 2: "generateName", 3: "namespace", 5: "uid", 6: "resourceVersion"}
    for number, _, v in fields(data):
        if number in texts:
            meta[texts[number]] = v.decode()
        elif number in (11, 12):
            k, val = pb_map(v)
            meta.setdefault("labels" if number == 11 else "annotations", {})[k] = val
        elif number == 14:
            meta.setdefault("finalizers", []).append(v.decode())
    return meta


def pb_object(kind, raw):
    obj = {}
    for number, wire, v in fields(raw):
        if number == 1:
            obj["metadata"] = pb_object_meta(v)
        elif kind == "Secret":
            if number == 2:
                k, val = pb_map(v, text_values=False)
                obj.setdefault("data", {})[k] = val
            elif number == 3:
                obj["type"] = v.decode()
            elif number == 4:
                k, val = pb_map(v)
                obj.setdefault("stringData", {})[k] = val
            elif number == 5:
                obj["immutable"] = bool(v)
        elif kind == "ConfigMap":
            if number == 2:
                k, val = pb_map(v)
                obj.setdefault("data", {})[k] = val
            elif number == 3:
                k, val = pb_map(v, text_values=False)
                obj.setdefault("binaryData", {})[k] = val
            elif number == 4:
                obj["immutable"] = bool(v)
        elif kind == "Namespace":
            pass  # spec and status: finalizers and phase, both set by the store
        else:
            raise ValueError("no protobuf reader for kind " + kind)
    return obj


def pb_decode(body):
    if body[:4] != b"k8s\x00":
        raise ValueError("no protobuf envelope")
    api_version = kind = ""
    raw = b""
    for number, _, v in fields(body[4:]):
        if number == 1:
            for n, _, t in fields(v):
                if n == 1:
                    api_version = t.decode()
                elif n == 2:
                    kind = t.decode()
        elif number == 2:
            raw = v
    obj = pb_object(kind, raw)
    obj["apiVersion"], obj["kind"] = api_version, kind
    return obj


# ---- selectors and patches -----------------------------------------------------------------

def split_requirements(text):
    parts, depth, cur = [], 0, ""
    for c in text:
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += c
    if cur:
        parts.append(cur)
    return [p.strip() for p in parts if p.strip()]


def label_match(selector, labels):
    for req in split_requirements(selector or ""):
        words = req.split()
        if len(words) >= 2 and words[1] in ("in", "notin"):
            values = {v.strip() for v in req[req.index("(") + 1:req.rindex(")")].split(",")}
            present = words[0] in labels and labels[words[0]] in values
            if present != (words[1] == "in"):
                return False
        elif "!=" in req:
            k, v = req.split("!=", 1)
            if labels.get(k.strip()) == v.strip():
                return False
        elif "==" in req or "=" in req:
            k, v = req.split("==", 1) if "==" in req else req.split("=", 1)
            if labels.get(k.strip()) != v.strip():
                return False
        elif req.startswith("!"):
            if req[1:] in labels:
                return False
        elif req not in labels:
            return False
    return True


def field_match(selector, obj):
    meta = obj.get("metadata", {})
    for req in split_requirements(selector or ""):
        negate = "!=" in req
        k, v = req.split("!=" if negate else ("==" if "==" in req else "="), 1)
        k = k.strip()
        if k in ("metadata.name", "metadata.namespace"):
            actual = meta.get(k.split(".")[1], "")
        elif k == "status.phase":
            actual = obj.get("status", {}).get("phase", "")
        elif k == "type":
            actual = obj.get("type", "")
        else:
            continue
        if (actual == v.strip()) == negate:
            return False
    return True


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    if not isinstance(target, dict):
        target = {}
    out = dict(target)
    for k, v in patch.items():
        if k.startswith("$"):
            continue  # strategic merge directives
        if v is None:
            out.pop(k, None)
        else:
            out[k] = merge_patch(out.get(k), v)
    return out


def pointer(path):
    return [p.replace("~1", "/").replace("~0", "~") for p in path.split("/")[1:]]


def json_patch(doc, ops):
    doc = copy.deepcopy(doc)
    for op in ops:
        keys = pointer(op["path"])
        parent = doc
        for k in keys[:-1]:
            parent = parent[int(k)] if isinstance(parent, list) else parent[k]
        last = keys[-1] if keys else None
        kind = op["op"]
        if kind in ("add", "replace"):
            if isinstance(parent, list):
                if last == "-":
                    parent.append(op["value"])
                elif kind == "add":
                    parent.insert(int(last), op["value"])
                else:
                    parent[int(last)] = op["value"]
            else:
                if kind == "replace" and last not in parent:
                    raise KeyError(op["path"])
                parent[last] = op["value"]
        elif kind == "remove":
            del parent[int(last) if isinstance(parent, list) else last]
        elif kind == "test":
            value = parent[int(last)] if isinstance(parent, list) else parent[last]
            if value != op["value"]:
                raise ValueError("test failed at " + op["path"])
        else:
            raise ValueError("unsupported op " + kind)
    return doc


# ---- the store -----------------------------------------------------------------------------

class Resource:
    def __init__(self, group, version, kind, plural, namespaced, short=()):
        self.group, self.version, self.kind, self.plural = group, version, kind, plural
        self.namespaced, self.short = namespaced, list(short)

    @property
    def api_version(self):
        return self.group + "/" + self.version if self.group else self.version

    def discovery(self):
        return {"name": self.plural, "singularName": self.kind.lower(),
                "namespaced": self.namespaced, "kind": self.kind, "verbs": VERBS,
                "shortNames": self.short}


class Store:
    def __init__(self, token, log_path):
        self.lock = threading.Condition()
        self.token = token
        self.log = open(log_path, "a", buffering=1) if log_path else None
        self.resources = {}  # (group, version, plural) -> Resource
        for row in BUILTIN:
            self.add_resource(Resource(*row))
        self.objects = {}  # (group, plural, namespace, name) -> object
        self.version = 0
        self.events = []  # (sequence, group, plural, type, object)
        self.next_ip = 1
        self.listeners = {}
        self.stopping = False
        with self.lock:
            self.seed()

    def seed(self):
        for ns in ("default", "kube-system", "kube-public", "kube-node-lease"):
            self.put(self.resource("", "v1", "namespaces"), "", {"metadata": {"name": ns}})
        self.put(self.resource("", "v1", "services"), "default",
                 {"metadata": {"name": "kubernetes", "labels": {"component": "apiserver"}},
                  "spec": {"ports": [{"name": "https", "port": 443, "protocol": "TCP"}]}})
        self.put(self.resource("", "v1", "nodes"), "",
                 {"metadata": {"name": "node-1", "labels": {"kubernetes.io/hostname": "node-1"}},
                  "status": {"conditions": [{"type": "Ready", "status": "True"}]}})

    def add_resource(self, res):
        self.resources[(res.group, res.version, res.plural)] = res

    def resource(self, group, version, plural):
        return self.resources.get((group, version, plural))

    def groups(self):
        out = {}
        for (group, version, _), _res in sorted(self.resources.items()):
            if group and version not in out.setdefault(group, []):
                out[group].append(version)
        return out

    def stamp(self, res, ns, obj):
        obj["apiVersion"], obj["kind"] = res.api_version, res.kind
        meta = obj.setdefault("metadata", {})
        if res.namespaced:
            meta["namespace"] = ns
        else:
            meta.pop("namespace", None)
        self.version += 1
        meta["resourceVersion"] = str(self.version)
        meta.setdefault("uid", str(uuid.uuid4()))
        meta.setdefault("creationTimestamp", now())
        meta.setdefault("generation", 1)
        self.settle(res, obj)

    def settle(self, res, obj):
        """What a kubelet and the controllers would report, at once."""
        kind = res.kind
        if kind == "Namespace":
            obj.setdefault("spec", {"finalizers": ["kubernetes"]})
            obj["status"] = {"phase": "Active"}
        elif kind == "Pod":
            notes = obj["metadata"].get("annotations", {})
            containers = obj.get("spec", {}).get("containers", [{}])
            if "e2e.test/waiting" in notes:
                reason, _, message = notes["e2e.test/waiting"].partition(": ")
                status = {"name": containers[0].get("name", ""), "ready": False,
                          "image": containers[0].get("image", ""), "restartCount": 0,
                          "state": {"waiting": {"reason": reason, "message": message}}}
                if reason == "CrashLoopBackOff":
                    status["restartCount"] = 3
                    status["lastState"] = {"terminated": {"reason": "Error", "exitCode": 1}}
                obj["status"] = {"phase": "Pending", "containerStatuses": [status],
                                 "conditions": [{"type": "Ready", "status": "False"}]}
            elif "e2e.test/unschedulable" in notes:
                obj["status"] = {"phase": "Pending", "conditions": [
                    {"type": "PodScheduled", "status": "False", "reason": "Unschedulable",
                     "message": notes["e2e.test/unschedulable"]}]}
            else:
                obj["status"] = {"phase": "Running", "podIP": "10.42.0.10",
                                 "conditions": [{"type": "Ready", "status": "True"}]}
        elif kind in READY_KINDS and self.unavailable(obj):
            gen = obj["metadata"].get("generation", 1)
            n = obj.setdefault("spec", {}).get("replicas", 1) if kind != "DaemonSet" else 1
            obj["status"] = ({"desiredNumberScheduled": 1, "observedGeneration": gen}
                             if kind == "DaemonSet" else
                             {"replicas": n, "updatedReplicas": n, "observedGeneration": gen})
        elif kind in READY_KINDS:
            spec = obj.setdefault("spec", {})
            n = spec.get("replicas", 1) if kind != "DaemonSet" else 1
            gen = obj["metadata"].get("generation", 1)
            if kind == "DaemonSet":
                obj["status"] = {"desiredNumberScheduled": 1, "currentNumberScheduled": 1,
                                 "numberReady": 1, "numberAvailable": 1,
                                 "updatedNumberScheduled": 1, "observedGeneration": gen}
            else:
                obj["status"] = {"replicas": n, "readyReplicas": n, "availableReplicas": n,
                                 "updatedReplicas": n, "currentReplicas": n,
                                 "observedGeneration": gen}
        elif kind == "Job":
            obj["status"] = {"succeeded": 1, "conditions": [{"type": "Complete",
                                                             "status": "True"}]}
        elif kind == "PersistentVolumeClaim":
            obj["status"] = {"phase": "Bound"}
        elif kind == "Service":
            spec = obj.setdefault("spec", {})
            spec.setdefault("type", "ClusterIP")
            if spec.get("clusterIP") in (None, ""):
                spec["clusterIP"] = SERVICE_NET + str(self.next_ip)
                self.next_ip += 1
            if spec["clusterIP"] != "None":
                spec["clusterIPs"] = [spec["clusterIP"]]
                for port in spec.get("ports", []):
                    self.listen(spec["clusterIP"], port.get("port"))
        elif kind == "CustomResourceDefinition":
            spec = obj.get("spec", {})
            names = spec.get("names", {})
            for v in spec.get("versions", []):
                self.add_resource(Resource(spec.get("group", ""), v.get("name", ""),
                                           names.get("kind", ""), names.get("plural", ""),
                                           spec.get("scope") == "Namespaced",
                                           names.get("shortNames", [])))
            obj["status"] = {"conditions": [{"type": "Established", "status": "True"},
                                            {"type": "NamesAccepted", "status": "True"}],
                             "acceptedNames": names, "storedVersions":
                             [v.get("name") for v in spec.get("versions", [])]}

    def unavailable(self, obj):
        meta = obj["metadata"]
        marks = self.objects.get(("", "configmaps", meta.get("namespace", ""), "e2e-unavailable"))
        return marks is not None and meta["name"] in marks.get("data", {})

    def listen(self, address, port):
        if not isinstance(port, int) or (address, port) in self.listeners:
            return
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((address, port))
            sock.listen(16)
        except OSError:
            return
        self.listeners[(address, port)] = sock

        def accept():
            while not self.stopping:
                try:
                    conn, _ = sock.accept()
                    conn.close()
                except OSError:
                    return
        threading.Thread(target=accept, daemon=True).start()

    def put(self, res, ns, obj):
        self.stamp(res, ns, obj)
        key = (res.group, res.plural, ns if res.namespaced else "", obj["metadata"]["name"])
        existed = key in self.objects
        self.objects[key] = obj
        self.events.append((self.version, res.group, res.plural,
                            "MODIFIED" if existed else "ADDED", copy.deepcopy(obj)))
        self.lock.notify_all()
        return obj

    def remove(self, res, key):
        obj = self.objects.pop(key)
        self.version += 1
        self.events.append((self.version, res.group, res.plural, "DELETED", copy.deepcopy(obj)))
        if res.kind == "Namespace":
            for other in [k for k in self.objects if k[2] == key[3]]:
                gone = self.objects.pop(other)
                self.version += 1
                self.events.append((self.version, other[0], other[1], "DELETED", gone))
        elif res.kind == "CustomResourceDefinition":
            spec = obj.get("spec", {})
            for v in spec.get("versions", []):
                self.resources.pop((spec.get("group"), v.get("name"),
                                    spec.get("names", {}).get("plural")), None)
        self.lock.notify_all()
        return obj


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {},
            "status": "Success" if code < 300 else "Failure", "message": message,
            "reason": reason, "code": code}
    if details:
        body["details"] = details
    return code, body


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    store = None

    def log_message(self, *args):
        pass

    def record(self, code, obj=None, extra=None):
        if not self.store.log:
            return
        entry = {"method": self.command, "path": self.url.path, "query": self.url.query,
                 "status": code, "time": round(time.time(), 3)}
        if self.body_type:
            entry["body"] = self.body_type
        if obj:
            meta = obj.get("metadata", {})
            entry.update(kind=obj.get("kind", ""), namespace=meta.get("namespace", ""),
                         name=meta.get("name", ""))
        if extra:
            entry.update(extra)
        self.store.log.write(json.dumps(entry) + "\n")

    def send(self, code, body, content_type="application/json", logged=None):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.record(code, logged)

    def fail(self, code, reason, message, details=None):
        self.send(*status(code, reason, message, details))

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        self.body_type = ctype or None
        if not data:
            return None
        if ctype == "application/vnd.kubernetes.protobuf":
            return pb_decode(data)
        return json.loads(data)

    def handle_one(self):
        self.url = urlsplit(self.path)
        self.query = {k: v[-1] for k, v in parse_qs(self.url.query).items()}
        self.body_type = None
        if self.headers.get("Authorization") != "Bearer " + self.store.token:
            return self.fail(401, "Unauthorized", "Unauthorized")
        try:
            body = self.read_body()
        except ValueError as e:
            if self.command != "DELETE":
                return self.fail(415, "UnsupportedMediaType", str(e))
            body = None  # delete options: propagation and grace, which mean nothing here
        parts = [p for p in self.url.path.split("/") if p]
        with self.store.lock:
            if self.discovery(parts):
                return None
        if not parts or parts[0] not in ("api", "apis"):
            return self.fail(404, "NotFound", "the server could not find the requested resource")
        if parts[0] == "api":
            group, version, rest = "", parts[1] if len(parts) > 1 else "", parts[2:]
        else:
            if len(parts) < 3:
                return self.fail(404, "NotFound", "the server could not find the requested "
                                 "resource")
            group, version, rest = parts[1], parts[2], parts[3:]
        ns = ""
        if not rest:
            return self.fail(404, "NotFound", "the server could not find the requested resource")
        if len(rest) >= 3 and rest[0] == "namespaces":
            ns, rest = rest[1], rest[2:]
        plural, name, sub = rest[0], (rest[1] if len(rest) > 1 else ""), rest[2:]
        res = self.store.resource(group, version, plural)
        if res is None:
            return self.fail(404, "NotFound", "the server could not find the requested resource")
        if sub == ["log"] and res.kind == "Pod" and self.command == "GET":
            with self.store.lock:
                pod = self.store.objects.get(self.object_key(res, ns, name))
            if pod is None:
                return self.not_found(res, name)
            text = pod["metadata"].get("annotations", {}).get("e2e.test/log", "")
            return self.send(200, text.encode(), content_type="text/plain")
        if sub and sub[0] not in ("status", "scale"):
            return self.fail(405, "MethodNotAllowed", "subresource %s is not served by this "
                             "stand-in" % "/".join(sub))
        if self.command == "GET" and self.query.get("watch") in ("true", "1"):
            return self.watch(res, ns, name)
        with self.store.lock:
            return self.serve(res, ns, name, body)

    def object_key(self, res, ns, name):
        return (res.group, res.plural, ns if res.namespaced else "", name)

    def not_found(self, res, name):
        self.fail(404, "NotFound", '%s "%s" not found' % (res.plural if not res.group else
                                                           res.plural + "." + res.group, name),
                  {"name": name, "group": res.group, "kind": res.plural})

    def namespace_missing(self, res, ns):
        if not res.namespaced or not ns:
            return False
        if ("", "namespaces", "", ns) in self.store.objects:
            return False
        self.fail(404, "NotFound", 'namespaces "%s" not found' % ns,
                  {"name": ns, "kind": "namespaces"})
        return True

    def serve(self, res, ns, name, body):
        store, method = self.store, self.command
        if method == "GET" and name:
            obj = store.objects.get(self.object_key(res, ns, name))
            if obj is None:
                return self.not_found(res, name)
            return self.send(200, obj, logged=obj)
        if method == "GET":
            items = [o for (g, p, n, _), o in sorted(store.objects.items())
                     if g == res.group and p == res.plural and (not ns or n == ns)
                     and label_match(self.query.get("labelSelector"),
                                     o["metadata"].get("labels", {}))
                     and field_match(self.query.get("fieldSelector"), o)]
            return self.send(200, {"kind": res.kind + "List", "apiVersion": res.api_version,
                                   "metadata": {"resourceVersion": str(store.version)},
                                   "items": items})
        if method == "POST":
            if not isinstance(body, dict):
                return self.fail(400, "BadRequest", "no object in the request")
            if self.namespace_missing(res, ns):
                return None
            meta = body.setdefault("metadata", {})
            if not meta.get("name") and meta.get("generateName"):
                meta["name"] = meta["generateName"] + uuid.uuid4().hex[:5]
            if not meta.get("name"):
                return self.fail(422, "Invalid", "%s is invalid: metadata.name: Required value"
                                 % res.kind)
            if res.namespaced and meta.get("namespace") not in (None, "", ns):
                return self.fail(400, "BadRequest", "the namespace of the provided object does "
                                 "not match the namespace sent on the request")
            if self.object_key(res, ns, meta["name"]) in store.objects:
                return self.fail(409, "AlreadyExists", '%s "%s" already exists'
                                 % (res.plural if not res.group else res.plural + "." +
                                    res.group, meta["name"]),
                                 {"name": meta["name"], "group": res.group, "kind": res.plural})
            if res.kind == "Secret" and "stringData" in body:
                data = body.setdefault("data", {})
                for k, v in body.pop("stringData").items():
                    data[k] = base64.b64encode(v.encode()).decode()
            for k in ("uid", "resourceVersion", "creationTimestamp"):
                meta.pop(k, None)
            if self.query.get("dryRun"):
                return self.send(201, body, logged=body)
            obj = store.put(res, ns, body)
            return self.send(201, obj, logged=obj)
        key = self.object_key(res, ns, name)
        if method == "DELETE" and not name:
            gone = [k for k, o in list(store.objects.items())
                    if k[0] == res.group and k[1] == res.plural and (not ns or k[2] == ns)
                    and label_match(self.query.get("labelSelector"),
                                    o["metadata"].get("labels", {}))]
            items = [store.remove(res, k) for k in gone]
            return self.send(200, {"kind": res.kind + "List", "apiVersion": res.api_version,
                                   "metadata": {}, "items": items})
        current = store.objects.get(key)
        if current is None:
            return self.not_found(res, name)
        if method == "DELETE":
            obj = store.remove(res, key)
            return self.send(200, obj, logged=obj)
        if method == "PUT":
            if not isinstance(body, dict):
                return self.fail(400, "BadRequest", "no object in the request")
            seen = body.get("metadata", {}).get("resourceVersion")
            if seen and seen != current["metadata"]["resourceVersion"]:
                return self.fail(409, "Conflict", 'Operation cannot be fulfilled on %s "%s": the '
                                 'object has been modified; please apply your changes to the '
                                 'latest version and try again' % (res.plural, name),
                                 {"name": name, "kind": res.plural})
            updated = body
        elif method == "PATCH":
            ctype = self.body_type or ""
            raw = body
            try:
                if ctype == "application/json-patch+json":
                    updated = json_patch(current, raw)
                else:
                    updated = merge_patch(current, raw)
            except (KeyError, IndexError, ValueError, TypeError) as e:
                return self.fail(422, "Invalid", "the patch cannot be applied: %s" % e)
        else:
            return self.fail(405, "MethodNotAllowed", "method %s is not allowed" % method)
        meta = updated.setdefault("metadata", {})
        meta["name"] = name
        for k in ("uid", "creationTimestamp"):
            meta[k] = current["metadata"][k]
        meta["generation"] = current["metadata"].get("generation", 1) + (
            1 if updated.get("spec") != current.get("spec") else 0)
        obj = store.put(res, ns, updated)
        return self.send(200, obj, logged=obj)

    def watch(self, res, ns, name):
        limit = min(float(self.query.get("timeoutSeconds", WATCH_LIMIT)), WATCH_LIMIT)
        deadline = time.monotonic() + limit
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.record(200, extra={"watch": True})

        def chunk(event_type, obj):
            data = (json.dumps({"type": event_type, "object": obj}) + "\n").encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

        def wanted(group, plural, obj):
            meta = obj["metadata"]
            return (group == res.group and plural == res.plural
                    and (not ns or meta.get("namespace", "") == ns)
                    and (not name or meta["name"] == name)
                    and label_match(self.query.get("labelSelector"), meta.get("labels", {}))
                    and field_match(self.query.get("fieldSelector"), obj))

        try:
            with self.store.lock:
                since = self.store.version
                pending = []
                if not self.query.get("resourceVersion") or self.query.get(
                        "sendInitialEvents") == "true":
                    pending = [("ADDED", o) for (g, p, _, _), o in
                               sorted(self.store.objects.items()) if wanted(g, p, o)]
            while True:
                # Written outside the lock: a slow client holds up no one else.
                for event_type, obj in pending:
                    chunk(event_type, obj)
                left = deadline - time.monotonic()
                if left <= 0 or self.store.stopping:
                    break
                with self.store.lock:
                    self.store.lock.wait(min(left, 0.5))
                    pending = [(t, o) for seq, g, p, t, o in self.store.events
                               if seq > since and wanted(g, p, o)]
                    since = self.store.version
            self.wfile.write(b"0\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass  # the client went away

    def discovery(self, parts):
        accept = self.headers.get("Accept") or ""
        aggregated = None
        for form in ("v2", "v2beta1"):
            if "g=apidiscovery.k8s.io;v=%s;as=APIGroupDiscoveryList" % form in accept.replace(
                    " ", ""):
                aggregated = form
                break
        store = self.store
        if parts == ["version"]:
            self.send(200, {"major": "1", "minor": "30", "gitVersion": "v1.30.0",
                            "gitCommit": "stand-in", "gitTreeState": "clean",
                            "buildDate": "2024-04-17T00:00:00Z", "goVersion": "go1.22.2",
                            "compiler": "gc", "platform": "linux/amd64"})
            return True
        if parts in (["api"], ["apis"]):
            if aggregated:
                self.send(200, self.aggregated(parts[0] == "api", aggregated),
                          "application/json;g=apidiscovery.k8s.io;v=%s;as=APIGroupDiscoveryList"
                          % aggregated)
            elif parts == ["api"]:
                self.send(200, {"kind": "APIVersions", "versions": ["v1"],
                                "serverAddressByClientCIDRs": []})
            else:
                groups = [{"name": g, "versions": [{"groupVersion": g + "/" + v, "version": v}
                                                   for v in vs],
                           "preferredVersion": {"groupVersion": g + "/" + vs[0],
                                                "version": vs[0]}}
                          for g, vs in store.groups().items()]
                self.send(200, {"kind": "APIGroupList", "apiVersion": "v1", "groups": groups})
            return True
        if (len(parts) == 2 and parts[0] == "api") or (len(parts) == 3 and parts[0] == "apis"):
            group, version = ("", parts[1]) if parts[0] == "api" else (parts[1], parts[2])
            resources = [r for (g, v, _), r in sorted(store.resources.items())
                         if g == group and v == version]
            if not resources:
                return False
            listed = []
            for r in resources:
                listed.append(r.discovery())
                for sub in ("status",):
                    listed.append({"name": r.plural + "/" + sub, "singularName": "",
                                   "namespaced": r.namespaced, "kind": r.kind,
                                   "verbs": ["get", "patch", "update"]})
            self.send(200, {"kind": "APIResourceList", "apiVersion": "v1",
                            "groupVersion": resources[0].api_version, "resources": listed})
            return True
        if parts == ["openapi", "v3"]:
            paths = {}
            for (g, v, _) in store.resources:
                prefix = "apis/%s/%s" % (g, v) if g else "api/" + v
                paths[prefix] = {"serverRelativeURL": "/openapi/v3/%s?hash=%d" % (prefix,
                                                                                  store.version)}
            self.send(200, {"paths": paths})
            return True
        if parts[:2] == ["openapi", "v3"]:
            self.send(200, self.openapi(parts[2:]))
            return True
        if parts and parts[0] == "openapi":
            self.fail(404, "NotFound", "the server could not find the requested resource")
            return True
        return False

    def openapi(self, gv):
        """Only what kubectl and helm read before they write: which kinds take the
        fieldValidation parameter (all of them), so that validation is left to the server."""
        group, version = ("", gv[1]) if gv[:1] == ["api"] else (gv[1], gv[2])
        paths = {}
        for (g, v, _), r in self.store.resources.items():
            if g != group or v != version:
                continue
            base = ("/api/" + v if not g else "/apis/%s/%s" % (g, v)) + (
                "/namespaces/{namespace}" if r.namespaced else "") + "/" + r.plural + "/{name}"
            paths[base] = {"patch": {
                "x-kubernetes-group-version-kind": {"group": g, "version": v, "kind": r.kind},
                "parameters": [{"name": "fieldValidation", "in": "query",
                                "schema": {"type": "string"}}],
                "responses": {"200": {"description": "OK"}}}}
        return {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v1.30.0"},
                "paths": paths, "components": {"schemas": {}}}

    def aggregated(self, core, form):
        items = []
        by_group = {}
        for (g, v, _), r in sorted(self.store.resources.items()):
            if (g == "") == core:
                by_group.setdefault(g, {}).setdefault(v, []).append(r)
        for g, versions in by_group.items():
            items.append({"metadata": {"name": g}, "versions": [
                {"version": v, "freshness": "Current", "resources": [
                    {"resource": r.plural, "responseKind": {"group": g, "version": v,
                                                            "kind": r.kind},
                     "scope": "Namespaced" if r.namespaced else "Cluster",
                     "singularResource": r.kind.lower(), "verbs": VERBS,
                     "shortNames": r.short,
                     "subresources": [{"subresource": "status", "responseKind": {
                         "group": g, "version": v, "kind": r.kind},
                         "verbs": ["get", "patch", "update"]}]} for r in rs]}
                for v, rs in versions.items()]})
        return {"kind": "APIGroupDiscoveryList", "apiVersion": "apidiscovery.k8s.io/" + form,
                "metadata": {}, "items": items}

    def do_GET(self):
        self.handle_one()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_GET


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--log")
    parser.add_argument("--port-file", required=True, help="where the chosen port is written")
    args = parser.parse_args()
    Handler.store = Store(args.token, args.log)
    server = ThreadingHTTPServer((args.address, args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".part", args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        Handler.store.stopping = True
    return 0


if __name__ == "__main__":
    sys.exit(main())
