//! What both test files need: a scratch directory and a running `brintdb coordinate`.
// Each test file uses a part of it.
#![allow(dead_code)]

use std::io::Read;
use std::path::{Path, PathBuf};
use std::process::{Child, Command, Stdio};
use std::thread;
use std::time::{Duration, Instant};

use generated::*;

pub struct ScratchDir(pub PathBuf);

impl ScratchDir {
    pub fn new(name: &str) -> Self {
        let path = std::env::temp_dir().join(format!("generated-coordinated-{name}-{}", std::process::id()));
        let _ = std::fs::remove_dir_all(&path);
        std::fs::create_dir_all(&path).unwrap();
        ScratchDir(path)
    }
}

impl Drop for ScratchDir {
    fn drop(&mut self) {
        let _ = std::fs::remove_dir_all(&self.0);
    }
}

/// `brintdb coordinate` on a root, killed if a test ends without stopping it.
pub struct Coordinator {
    child: Option<Child>,
    pub root: PathBuf,
    pub socket: PathBuf,
}

impl Coordinator {
    pub fn start(root: &Path) -> Coordinator {
        Coordinator::start_with(root, 5)
    }

    /// A coordinator that reclaims a turn held past `turn_timeout` seconds.
    pub fn start_with(root: &Path, turn_timeout: u32) -> Coordinator {
        let bin = std::env::var("BRINTDB_BIN").expect("BRINTDB_BIN names the brintdb program");
        let child = Command::new(bin)
            .arg("coordinate")
            .arg(root)
            .args(["--turn-timeout", &turn_timeout.to_string()])
            .env_remove("BRINTDB_COORDINATOR_FSYNC")
            .env_remove("BRINTDB_COORDINATOR_TURN_TIMEOUT")
            .stdin(Stdio::null())
            .stderr(Stdio::piped())
            .spawn()
            .expect("start brintdb coordinate");
        let socket = root.join("_coord.sock");
        let deadline = Instant::now() + Duration::from_secs(20);
        while std::os::unix::net::UnixStream::connect(&socket).is_err() {
            assert!(Instant::now() < deadline, "the coordinator never listened on {}", socket.display());
            thread::sleep(Duration::from_millis(20));
        }
        Coordinator { child: Some(child), root: root.to_path_buf(), socket }
    }

    pub fn connect(&self) -> CoordinatedDatabase {
        Database::connect(self.root.clone(), self.socket.clone()).expect("connect to the coordinator")
    }

    /// Interrupts the coordinator and waits for it, so the directory lock is
    /// free; its standard error.
    pub fn stop(mut self) -> String {
        let mut child = self.child.take().unwrap();
        assert!(Command::new("kill").args(["-INT", &child.id().to_string()]).status().unwrap().success());
        let deadline = Instant::now() + Duration::from_secs(20);
        while child.try_wait().unwrap().is_none() {
            if Instant::now() > deadline {
                let _ = child.kill();
                break;
            }
            thread::sleep(Duration::from_millis(10));
        }
        let mut err = String::new();
        child.stderr.take().unwrap().read_to_string(&mut err).unwrap();
        err
    }
}

impl Drop for Coordinator {
    fn drop(&mut self) {
        if let Some(mut child) = self.child.take() {
            let _ = child.kill();
            let _ = child.wait();
        }
    }
}
