// `__Escape`: runs a TypeScript or Python transform as a child process of the
// transformer, one compact JSON request line and one reply line per row.

#include <codegen/migrate/escape_runtime_emitter.hpp>

namespace brintdb::codegen::transform {

// Returns one fixed Rust text; emit_main_rs pastes it into `src/main.rs` when a hop has an escape
// program, and emit_hop_fn writes the spawn and finish calls around the row loops. The generated
// program calls spawn once per such hop, row for each carried row, then finish, which consumes the
// value so that no row can follow. The methods share the two pipes and the row counter and work in
// lockstep: a reply is read before the next request is written. A pipe failure in row goes through
// died, which gives up the input pipe and the error-output thread.
std::string emit_escape_runtime() {
    // Error output is read on its own thread from the start, because a child that filled that pipe
    // while the parent waited for a reply would stall both. The flush after the newline matters
    // for the same reason. A read of zero bytes means the child closed its output: after three
    // replies, the fourth row reports "it exited after 3 row(s)". died leaves the input as None,
    // so a later row gets a BrokenPipe error, and the thread handle can be joined once only.
    // finish closes the input before waiting, since a child reading to end of input would not exit
    // otherwise.
    return R"rs(
struct __Escape {
    child: std::process::Child,
    stdin: Option<std::process::ChildStdin>,
    stdout: std::io::BufReader<std::process::ChildStdout>,
    stderr: Option<std::thread::JoinHandle<String>>,
    rows: u64,
    program: String,
}

impl __Escape {
    fn spawn(program: &str, args: &[&str]) -> ::std::result::Result<Self, String> {
        let mut child = std::process::Command::new(program)
            .args(args)
            .stdin(std::process::Stdio::piped())
            .stdout(std::process::Stdio::piped())
            .stderr(std::process::Stdio::piped())
            .spawn()
            .map_err(|e| format!("could not start the transform runtime `{}`: {}", program, e))?;
        let stdin = child.stdin.take().expect("stdin was piped");
        let stdout = child.stdout.take().expect("stdout was piped");
        let mut stderr = child.stderr.take().expect("stderr was piped");
        let stderr = std::thread::spawn(move || {
            let mut bytes = Vec::new();
            let _ = std::io::Read::read_to_end(&mut stderr, &mut bytes);
            String::from_utf8_lossy(&bytes).into_owned()
        });
        Ok(__Escape {
            child,
            stdin: Some(stdin),
            stdout: std::io::BufReader::new(stdout),
            stderr: Some(stderr),
            rows: 0,
            program: program.to_string(),
        })
    }

    fn row(&mut self, model: &str, row: serde_json::Value) -> ::std::result::Result<serde_json::Value, String> {
        let request = serde_json::to_string(&serde_json::json!({ "model": model, "row": row }))
            .map_err(|e| format!("serialize {} for the transform runtime: {}", model, e))?;
        let written = match self.stdin.as_mut() {
            Some(stdin) => std::io::Write::write_all(stdin, request.as_bytes())
                .and_then(|_| std::io::Write::write_all(stdin, b"\n"))
                .and_then(|_| std::io::Write::flush(stdin)),
            None => Err(std::io::Error::new(std::io::ErrorKind::BrokenPipe, "the transform runtime is closed")),
        };
        if let Err(e) = written {
            return Err(self.died(&format!("writing a {} row: {}", model, e)));
        }
        let mut line = String::new();
        match std::io::BufRead::read_line(&mut self.stdout, &mut line) {
            Err(e) => return Err(self.died(&format!("reading the reply for {}: {}", model, e))),
            Ok(0) => {
                let rows = self.rows;
                return Err(self.died(&format!("it exited after {} row(s), before replying about {}", rows, model)));
            }
            Ok(_) => {}
        }
        self.rows += 1;
        let reply = line.trim();
        serde_json::from_str(reply).map_err(|e| {
            format!(
                "the transform runtime replied with something that is not a JSON row for {}: {}\n  reply: {}",
                model, e, reply
            )
        })
    }

    fn died(&mut self, what: &str) -> String {
        // A child still waiting for its next request would keep its error
        // output open for ever; closing its input lets it end first.
        self.stdin = None;
        let tail = self.drain_stderr();
        format!("the transform runtime `{}` failed while {}.{}", self.program, what, tail)
    }

    fn drain_stderr(&mut self) -> String {
        match self.stderr.take().map(|handle| handle.join()) {
            Some(Ok(text)) if !text.trim().is_empty() => format!("\n--- its output ---\n{}", text.trim()),
            _ => String::new(),
        }
    }

    fn finish(mut self) -> ::std::result::Result<(), String> {
        self.stdin = None;
        let status = self.child.wait().map_err(|e| format!("waiting for the transform runtime: {}", e))?;
        if status.success() {
            return Ok(());
        }
        let tail = self.drain_stderr();
        Err(format!(
            "the transform runtime `{}` exited {} after {} row(s).{}",
            self.program, status, self.rows, tail
        ))
    }
}
)rs";
}

}  // namespace brintdb::codegen::transform
