//! `bench-api-timings ADDR KIND CONNECTIONS SECONDS ROWS BASE` sends the
//! writes of `writes.lua` (KIND: post, put or delete) to the server at ADDR
//! (host:port) from CONNECTIONS keep-alive connections, each one request at
//! a time, for SECONDS, and prints one line: the answers per second that
//! succeeded, then the per-request latency at the 50th, 99th and 99.9th
//! percentile and the longest, in milliseconds, and the answers that did
//! not succeed: `rps p50 p99 p999 max refused`. Each latency runs from the
//! request's first byte sent to its answer's last byte read.
use std::io::{BufRead, BufReader, Read, Write};
use std::net::TcpStream;
use std::time::{Duration, Instant};

const STATUSES: [&str; 3] = ["Active", "Idle", "Closed"];

/// Row `n` as `rows.lua` writes it, with `score` or the row's own.
fn row_body(n: u64, score: Option<u64>) -> String {
    format!(
        r#"{{"code": "C{n:011}", "score": {}, "status": "{}", "name": "row {n}", "idx": {}, "plain": {}}}"#,
        score.unwrap_or(n * 7919 % 50000),
        STATUSES[(n % 3) as usize],
        n % 100,
        n % 100
    )
}

struct Rng(u64);

impl Rng {
    fn below(&mut self, n: u64) -> u64 {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 7;
        self.0 ^= self.0 << 17;
        self.0 % n
    }
}

/// One request of connection `conn` of `conns`, its `sent`-th.
fn request(kind: &str, conn: u64, conns: u64, sent: u64, rows: u64, base: u64, rng: &mut Rng) -> String {
    let n = base + conn + conns * sent;
    let json = |method: &str, path: String, body: String| {
        format!(
            "{method} {path} HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{body}",
            body.len()
        )
    };
    match kind {
        "post" => json("POST", "/api/x".into(), row_body(n, None)),
        "put" => {
            let id = 1 + rng.below(rows / 2);
            json("PUT", format!("/api/x/{id}"), row_body(id, Some(rng.below(50000))))
        }
        _ => format!("DELETE /api/x/{n} HTTP/1.1\r\nHost: bench\r\n\r\n"),
    }
}

/// Reads one answer; its status.
fn answer(reader: &mut BufReader<TcpStream>) -> std::io::Result<u16> {
    let mut line = String::new();
    reader.read_line(&mut line)?;
    let status = line.split(' ').nth(1).and_then(|s| s.parse().ok()).unwrap_or(0);
    let mut length = 0usize;
    loop {
        line.clear();
        if reader.read_line(&mut line)? == 0 {
            return Err(std::io::Error::other("the server closed the connection"));
        }
        let header = line.trim_end();
        if header.is_empty() {
            break;
        }
        if let Some((name, value)) = header.split_once(':')
            && name.eq_ignore_ascii_case("content-length")
        {
            length = value.trim().parse().unwrap_or(0);
        }
    }
    let mut body = vec![0u8; length];
    reader.read_exact(&mut body)?;
    Ok(status)
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let [_, addr, kind, conns, seconds, rows, base] = &args[..] else {
        eprintln!("usage: bench-api-timings ADDR post|put|delete CONNECTIONS SECONDS ROWS BASE");
        std::process::exit(2);
    };
    let (conns, rows, base): (u64, u64, u64) = (conns.parse().unwrap(), rows.parse().unwrap(), base.parse().unwrap());
    let until = Instant::now() + Duration::from_secs_f64(seconds.parse().unwrap());
    let started = Instant::now();
    // BENCH_TIMINGS_DUMP names a file for every answer's start and latency.
    let dump_to = std::env::var_os("BENCH_TIMINGS_DUMP");
    let dumped = std::sync::Arc::new(std::sync::Mutex::new(Vec::new()));
    let runs: Vec<_> = (0..conns)
        .map(|conn| {
            let (addr, kind) = (addr.clone(), kind.clone());
            let dump = dump_to.is_some().then(|| std::sync::Arc::clone(&dumped));
            std::thread::spawn(move || {
                let stream = TcpStream::connect(&addr).expect("connect");
                stream.set_nodelay(true).unwrap();
                let mut writer = stream.try_clone().unwrap();
                let mut reader = BufReader::new(stream);
                let mut rng = Rng(0x9E37_79B9_7F4A_7C15 ^ (conn + 1).wrapping_mul(0x2545_F491_4F6C_DD1D));
                let (mut latencies, mut refused) = (Vec::new(), 0u64);
                let mut sent = 0;
                while Instant::now() < until {
                    let text = request(&kind, conn, conns, sent, rows, base, &mut rng);
                    sent += 1;
                    let at = Instant::now();
                    writer.write_all(text.as_bytes()).expect("send");
                    let status = answer(&mut reader).expect("answer");
                    let took = at.elapsed();
                    if (200..300).contains(&status) {
                        latencies.push(took);
                        if let Some(dump) = &dump {
                            dump.lock().unwrap().push((at.duration_since(started), took));
                        }
                    } else {
                        refused += 1;
                    }
                }
                (latencies, refused)
            })
        })
        .collect();
    let (mut latencies, mut refused) = (Vec::new(), 0);
    for run in runs {
        let (l, r) = run.join().unwrap();
        latencies.extend(l);
        refused += r;
    }
    let elapsed = started.elapsed().as_secs_f64();
    if let Some(path) = dump_to {
        let mut all = dumped.lock().unwrap().clone();
        all.sort();
        let text: String = all.iter().map(|(at, took)| format!("{:.3} {:.3}\n", at.as_secs_f64() * 1000.0, took.as_secs_f64() * 1000.0)).collect();
        std::fs::write(path, text).unwrap();
    }
    latencies.sort_unstable();
    let at = |q: f64| latencies.get(((latencies.len() as f64 * q) as usize).min(latencies.len().saturating_sub(1)));
    let ms = |d: Option<&Duration>| d.map_or(0.0, |d| d.as_secs_f64() * 1000.0);
    println!(
        "{:.2} {:.2} {:.2} {:.2} {:.2} {refused}",
        latencies.len() as f64 / elapsed,
        ms(at(0.5)),
        ms(at(0.99)),
        ms(at(0.999)),
        ms(latencies.last())
    );
}
