// In-memory stand-ins for the browser storage the replica persists to, for
// running the bound package under Node: IndexedDB (a transaction's writes land
// together when it completes, or not at all) and the origin private file
// system (a writable stream replaces its file when it closes). The classes
// carry the browser's names, which the package checks objects against.
// `failures` makes writes fail as a full quota does.
export const failures = { idbPut: false, opfsWrite: null };
const later = (f) => setTimeout(f, 0);

class DOMStringList {
  constructor(items) { this.items = items; }
  contains(s) { return this.items.includes(s); }
  get length() { return this.items.length; }
}
class IDBRequest { result = undefined; error = null; onsuccess = null; onerror = null; }
class IDBOpenDBRequest extends IDBRequest { onupgradeneeded = null; onblocked = null; }
class IDBDatabase {
  constructor(data) { this.data = data; }
  get objectStoreNames() { return new DOMStringList([...this.data.stores.keys()]); }
  createObjectStore(name) { this.data.stores.set(name, new Map()); return {}; }
  transaction(name, mode = "readonly") { return new IDBTransaction(this.data.stores, name, mode); }
  close() {}
}
class IDBTransaction {
  error = null; oncomplete = null; onerror = null; onabort = null;
  #pending = 0; #writes = []; #done = false;
  constructor(stores, name, mode) { this.stores = stores; this.mode = mode; later(() => this.finish()); }
  objectStore(name) {
    if (!this.stores.has(name)) throw new DOMException(`no object store ${name}`, "NotFoundError");
    return new IDBObjectStore(this, name);
  }
  request(run) {
    const req = new IDBRequest();
    this.#pending++;
    later(() => {
      this.#pending--;
      try { req.result = run(); } catch (e) { req.error = e; req.onerror?.({ target: req }); return this.abort(e); }
      req.onsuccess?.({ target: req });
      later(() => this.finish());
    });
    return req;
  }
  write(store, key, value) { this.#writes.push([store, key, value]); }
  finish() {
    if (this.#pending || this.#done) return;
    this.#done = true;
    for (const [store, key, value] of this.#writes) this.stores.get(store).set(key, value);
    this.oncomplete?.({ target: this });
  }
  abort(error) {
    if (this.#done) return;
    this.#done = true;
    this.error = error;
    this.onerror?.({ target: this });
    this.onabort?.({ target: this });
  }
}
class IDBObjectStore {
  constructor(tx, name) { this.tx = tx; this.name = name; }
  get(key) {
    return this.tx.request(() => {
      const value = this.tx.stores.get(this.name).get(key);
      return value === undefined ? undefined : structuredClone(value);
    });
  }
  put(value, key) {
    if (this.tx.mode !== "readwrite") throw new DOMException("read-only transaction", "ReadOnlyError");
    const copy = structuredClone(value);
    return this.tx.request(() => {
      if (failures.idbPut) throw new DOMException("quota exceeded", "QuotaExceededError");
      this.tx.write(this.name, key, copy);
      return key;
    });
  }
}
const databases = new Map();
class IDBFactory {
  open(name, version) {
    const req = new IDBOpenDBRequest();
    later(() => {
      if (!databases.has(name)) databases.set(name, { version: 0, stores: new Map() });
      const data = databases.get(name);
      req.result = new IDBDatabase(data);
      if (data.version < version) {
        data.version = version;
        req.onupgradeneeded?.({ target: req });
      }
      req.onsuccess?.({ target: req });
    });
    return req;
  }
}

class FileSystemFileHandle {
  constructor(name) { this.name = name; this.bytes = new Uint8Array(0); }
  async getFile() { return new Blob([this.bytes]); }
  async createWritable() {
    const file = this;
    let parts = [];
    return {
      async write(data) {
        if (failures.opfsWrite?.(file.name)) throw new DOMException("quota exceeded", "QuotaExceededError");
        parts.push(new Uint8Array(data));
      },
      async close() {
        const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
        let at = 0;
        for (const p of parts) { out.set(p, at); at += p.length; }
        file.bytes = out;
      },
      async abort() { parts = []; },
    };
  }
}
class FileSystemDirectoryHandle {
  entries = new Map();
  async getDirectoryHandle(name, options = {}) { return this.#entry(name, options, () => new FileSystemDirectoryHandle()); }
  async getFileHandle(name, options = {}) { return this.#entry(name, options, () => new FileSystemFileHandle(name)); }
  async removeEntry(name) { if (!this.entries.delete(name)) throw new DOMException(name, "NotFoundError"); }
  #entry(name, { create = false }, make) {
    if (!name || name === "." || name === ".." || name.includes("/")) throw new TypeError(`invalid name ${name}`);
    if (!this.entries.has(name)) {
      if (!create) throw new DOMException(name, "NotFoundError");
      this.entries.set(name, make());
    }
    return this.entries.get(name);
  }
}
class StorageManager {
  root = new FileSystemDirectoryHandle();
  async getDirectory() { return this.root; }
}

// Installs IndexedDB; `withOpfs` also installs `navigator.storage`.
export function install({ withOpfs }) {
  Object.assign(globalThis, { IDBFactory, IDBOpenDBRequest, IDBRequest, IDBDatabase, IDBTransaction, IDBObjectStore, DOMStringList });
  globalThis.indexedDB = new IDBFactory();
  if (withOpfs) {
    globalThis.StorageManager = StorageManager;
    Object.defineProperty(globalThis, "navigator", { value: { storage: new StorageManager() }, configurable: true });
    return globalThis.navigator.storage.root;
  }
  return null;
}
