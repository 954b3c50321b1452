//! A built server binary run the way an operator runs it: on a loopback
//! port, with a fresh data directory, configured through its environment,
//! and stopped with SIGTERM.

use std::io::{Read, Write};
use std::net::{TcpListener, TcpStream};
use std::path::PathBuf;
use std::process::{Child, Command, ExitStatus, Stdio};
use std::time::{Duration, Instant};

use crate::ScratchDir;

/// A port nothing listens on right now.
pub fn free_port() -> u16 {
    TcpListener::bind("127.0.0.1:0").unwrap().local_addr().unwrap().port()
}

/// The path of a built binary named by an environment variable.
pub fn binary_from_env(var: &str) -> PathBuf {
    PathBuf::from(std::env::var(var).unwrap_or_else(|_| panic!("{var} names no server binary")))
}

pub struct Server {
    child: Option<Child>,
    pub port: u16,
    data: ScratchDir,
    binary: PathBuf,
    env: Vec<(String, String)>,
}

impl Server {
    /// Starts `binary` with BRINTDB_HOST=127.0.0.1, a free BRINTDB_PORT, a
    /// fresh BRINTDB_DATA and `env`, and waits until `/health` answers 200.
    pub fn start(binary: &PathBuf, name: &str, env: &[(&str, String)]) -> Server {
        let data = ScratchDir::new(name);
        std::fs::create_dir_all(data.path()).unwrap();
        let mut server = Server {
            child: None,
            port: free_port(),
            data,
            binary: binary.clone(),
            env: env.iter().map(|(k, v)| (k.to_string(), v.clone())).collect(),
        };
        server.spawn();
        server
    }

    fn spawn(&mut self) {
        let mut command = Command::new(&self.binary);
        command
            .env_remove("BRINTDB_CORS_ORIGINS")
            .env("BRINTDB_HOST", "127.0.0.1")
            .env("BRINTDB_PORT", self.port.to_string())
            .env("BRINTDB_DATA", self.data_dir())
            .env("RUST_LOG", "warn");
        // The server logs to stdout and reports refusals on stderr.
        let log = std::fs::File::create(self.data.path().join("server.log")).unwrap();
        command.stdout(log.try_clone().unwrap()).stderr(log);
        for (key, value) in &self.env {
            command.env(key, value);
        }
        self.child = Some(command.spawn().expect("start the server"));
        self.wait_healthy();
    }

    /// The server's data directory.
    pub fn data_dir(&self) -> PathBuf {
        self.data.path().join("data")
    }

    /// Stops the server with SIGTERM, lets `change` alter its data directory,
    /// and starts it again on the same port and directory (a fresh log).
    pub fn restart_after(&mut self, change: impl FnOnce(&std::path::Path)) {
        let status = self.stop_by("TERM");
        assert!(status.success(), "the server's stop:\n{}", self.log());
        change(&self.data_dir());
        self.spawn();
    }

    /// Sends `signal` (`"INT"`, `"TERM"`), waits for the exit and gives its
    /// status; `start_again` starts the server once more.
    pub fn stop_by(&mut self, signal: &str) -> ExitStatus {
        let mut child = self.child.take().expect("a running server");
        send(&child, signal);
        child.wait().unwrap()
    }

    /// Starts the stopped server again on its port and directory.
    pub fn start_again(&mut self) {
        assert!(self.child.is_none(), "the server is running");
        self.spawn();
    }

    fn wait_healthy(&mut self) {
        let deadline = Instant::now() + Duration::from_secs(60);
        loop {
            if let Some(status) = self.child.as_mut().unwrap().try_wait().unwrap() {
                panic!("the server exited with {status} before answering:\n{}", self.log());
            }
            if http_status(self.port, "/health") == Some(200) {
                return;
            }
            assert!(Instant::now() < deadline, "the server never answered /health:\n{}", self.log());
            std::thread::sleep(Duration::from_millis(50));
        }
    }

    pub fn url(&self, path: &str) -> String {
        format!("http://127.0.0.1:{}{path}", self.port)
    }

    pub fn ws_url(&self, path: &str) -> String {
        format!("ws://127.0.0.1:{}{path}", self.port)
    }

    /// What the server wrote to stderr so far.
    pub fn log(&self) -> String {
        std::fs::read_to_string(self.data.path().join("server.log")).unwrap_or_default()
    }

    /// Sends SIGTERM and waits for the exit.
    pub fn stop(mut self) -> ExitStatus {
        self.stop_by("TERM")
    }
}

impl Drop for Server {
    fn drop(&mut self) {
        if let Some(mut child) = self.child.take() {
            let _ = child.kill();
            let _ = child.wait();
        }
    }
}

fn send(child: &Child, signal: &str) {
    let status = Command::new("kill")
        .arg(format!("-{signal}"))
        .arg(child.id().to_string())
        .status()
        .expect("run kill");
    assert!(status.success());
}

/// Runs `binary` with `env` until it exits by itself (or 30 s pass), giving
/// its status and stderr.
pub fn run_to_exit(binary: &PathBuf, env: &[(&str, String)]) -> (Option<i32>, String) {
    let data = ScratchDir::new("run-to-exit");
    std::fs::create_dir_all(data.path()).unwrap();
    let mut command = Command::new(binary);
    command
        .env("BRINTDB_HOST", "127.0.0.1")
        .env("BRINTDB_PORT", free_port().to_string())
        .env("BRINTDB_DATA", data.path().join("data"))
        .stdout(Stdio::null())
        .stderr(Stdio::piped());
    for (key, value) in env {
        command.env(key, value);
    }
    let mut child = command.spawn().unwrap();
    let deadline = Instant::now() + Duration::from_secs(30);
    while child.try_wait().unwrap().is_none() {
        if Instant::now() > deadline {
            let _ = child.kill();
            break;
        }
        std::thread::sleep(Duration::from_millis(50));
    }
    let status = child.wait().unwrap();
    let mut err = String::new();
    child.stderr.take().unwrap().read_to_string(&mut err).unwrap();
    (status.code(), err)
}

// The status of a plain GET, or none when nothing answers.
fn http_status(port: u16, path: &str) -> Option<u16> {
    let mut stream = TcpStream::connect(("127.0.0.1", port)).ok()?;
    stream.set_read_timeout(Some(Duration::from_secs(2))).ok()?;
    write!(stream, "GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").ok()?;
    let mut head = [0u8; 12];
    stream.read_exact(&mut head).ok()?;
    std::str::from_utf8(&head[9..12]).ok()?.parse().ok()
}

/// A key pair made by `openssl genpkey` (`-algorithm` and its options).
pub struct KeyPair {
    pub private_pem: Vec<u8>,
    pub public_pem: Vec<u8>,
    pub public_der: Vec<u8>,
    pub public_path: PathBuf,
}

pub fn key_pair(dir: &std::path::Path, name: &str, genpkey: &[&str]) -> KeyPair {
    std::fs::create_dir_all(dir).unwrap();
    let private = dir.join(format!("{name}.key"));
    let public = dir.join(format!("{name}.pub"));
    let der = dir.join(format!("{name}.der"));
    let openssl = |args: &[&str]| {
        let status = Command::new("openssl")
            .args(args)
            .stderr(Stdio::null())
            .status()
            .expect("run openssl");
        assert!(status.success(), "openssl {args:?}");
    };
    let private_s = private.to_str().unwrap();
    let mut args = vec!["genpkey"];
    args.extend_from_slice(genpkey);
    args.extend_from_slice(&["-out", private_s]);
    openssl(&args);
    openssl(&["pkey", "-in", private_s, "-pubout", "-out", public.to_str().unwrap()]);
    openssl(&["pkey", "-in", private_s, "-pubout", "-outform", "DER", "-out", der.to_str().unwrap()]);
    KeyPair {
        private_pem: std::fs::read(&private).unwrap(),
        public_pem: std::fs::read(&public).unwrap(),
        public_der: std::fs::read(&der).unwrap(),
        public_path: public,
    }
}

/// Unpadded base64url.
pub fn b64url(bytes: &[u8]) -> String {
    const A: &[u8] = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    let mut out = String::new();
    for chunk in bytes.chunks(3) {
        let n = chunk
            .iter()
            .enumerate()
            .fold(0u32, |n, (i, b)| n | (u32::from(*b) << (16 - 8 * i)));
        for i in 0..=chunk.len() {
            out.push(A[((n >> (18 - 6 * i)) & 63) as usize] as char);
        }
    }
    out
}
