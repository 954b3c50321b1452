#![allow(dead_code, unused_variables, unused_mut, unused_labels, unreachable_code, clippy::all)]

use std::collections::HashMap;

#[derive(Debug, Clone, Default)]
struct Point {
    x: i64,
    y: i64,
}

struct Wrapper(u32, String);

enum Event {
    Insert { id: u64, name: String },
    Delete(u64),
    Clear,
}

fn precedence(a: i64, b: i64, c: i64) -> i64 {
    let x = a + b * c - (a - b) / c % 3;
    let y = -a << 2 >> 1 & 0xFF ^ b | c;
    let z = !(a == b) && a != c || a < b && b <= c || c > a && c >= b;
    let w = a as u8 as i64 + (b as f64).round() as i64;
    let r = &mut 5;
    *r += 1;
    *r -= 1;
    *r *= 2;
    *r /= 2;
    *r %= 7;
    *r <<= 1;
    *r >>= 1;
    *r &= 3;
    *r |= 4;
    *r ^= 5;
    let deref = &&a;
    let raw = &raw const a;
    if z { x + y + w + **deref + unsafe { *raw } } else { 0 }
}

fn control(items: &[u32], map: &mut HashMap<String, u32>) -> Option<u32> {
    let mut total = 0;
    for (i, item) in items.iter().enumerate() {
        if i % 2 == 0 {
            continue;
        }
        total += item;
    }
    let mut n = 10;
    while n > 0 {
        n -= 1;
    }
    while let Some(v) = map.get("k") {
        break;
    }
    'outer: for a in 0..3 {
        'inner: loop {
            if a == 1 {
                break 'outer;
            }
            continue 'outer;
        }
    }
    let found = loop {
        break 7;
    };
    let labelled = 'block: {
        if total > 3 {
            break 'block 1;
        }
        2
    };
    let first = items.first()?;
    Some(total + found + labelled + first)
}

fn matching(e: Event, p: Point) -> String {
    let s = match e {
        Event::Insert { id, ref name } if id > 10 => format!("{id}: {name}"),
        Event::Insert { id: 0, .. } => String::from("zero"),
        Event::Insert { .. } => {
            let x = 1;
            x.to_string()
        }
        Event::Delete(1 | 2 | 3) => "small".to_owned(),
        Event::Delete(n @ 4..=9) => n.to_string(),
        Event::Delete(10..) => "big".into(),
        Event::Delete(_) => String::new(),
        Event::Clear => match p {
            Point { x: 0, y } => y.to_string(),
            Point { x, .. } if x < 0 => "neg".into(),
            _ => "other".into(),
        },
    };
    let c = 'x';
    let kind = match c {
        'a'..='z' | 'A'..='Z' => 1,
        '0'..='9' => 2,
        '\n' | '\t' | '\'' | '\\' | '\u{1F600}' => 3,
        _ => 0,
    };
    let bytes = match b'q' {
        b'a'..=b'z' => 1,
        _ => 0,
    };
    let slice = [1, 2, 3, 4];
    let sum = match slice {
        [first, .., last] => first + last,
    };
    let [a, b, rest @ ..] = slice;
    let tuple = (1, "two", 3.0);
    let (one, _, three) = tuple;
    let &(ref r1, r2) = &(1, 2);
    format!("{s}{kind}{bytes}{sum}{a}{b}{one}{three}{r1}{r2}{:?}", rest)
}

fn if_let_chains(a: Option<u32>, b: Option<u32>) -> u32 {
    if let Some(x) = a && let Some(y) = b && x > y {
        x - y
    } else if let Some(x) = a {
        x
    } else if b.is_some() {
        1
    } else {
        0
    }
}

fn let_else(v: Option<&str>) -> Result<usize, String> {
    let Some(text) = v else {
        return Err("missing".to_string());
    };
    let Ok(n) = text.parse::<usize>() else { return Err(format!("bad: {text}")) };
    Ok(n)
}

fn closures() -> impl Fn(u32) -> u32 {
    let add = |a: u32, b: u32| -> u32 { a + b };
    let inc = |x| x + 1;
    let nothing = || ();
    let mut count = 0;
    let mut bump = || count += 1;
    bump();
    let owned = String::from("x");
    let consume = move || owned.len();
    let typed: fn(u32) -> u32 = |x| x * 2;
    let _ = consume();
    move |x| add(inc(x), typed(x))
}

async fn asyncs() -> u32 {
    let fut = async { 1 };
    let moved = async move { 2 };
    let closure = async |x: u32| x + 1;
    fut.await + moved.await + closure(3).await
}

fn literals() {
    let s = "plain";
    let escapes = "tab\t newline\n quote\" backslash\\ nul\0 hex\x7f unicode\u{00e9} \u{1F600}";
    let cont = "one \
                two";
    let spaces = "a    b        c";
    let raw = r"C:\path";
    let raw_hash = r#"a "quoted" word"#;
    let raw_two = r##"a "# b"##;
    let bytes = b"bytes\x00\xff";
    let raw_bytes = br#"raw "bytes""#;
    let c_str = c"nul terminated";
    let raw_c = cr"raw c";
    let byte = b'\n';
    let chars = ['a', '\'', '"', '\x41', '\u{10FFFF}', 'é'];
    let ints = (1u8, 2i16, 3_u32, 4usize, 5i128, 0xdead_beefu64, 0o777, 0b1_0);
    let floats = (1.0f32, 2.5e10, 3E-2_f64, 1_000.000_1);
    let tuple_index = ((1, 2), 3);
    let nested = tuple_index.0.1;
    let multi = "first line
second line";
}

fn structs_and_turbofish() -> Vec<Point> {
    let base = Point { x: 1, ..Default::default() };
    let short = Point { x: 3, y: 4 };
    let Point { x, y } = short.clone();
    let p = Point { x, y };
    let w = Wrapper(1, "s".into());
    let w2 = Wrapper { 0: 2, 1: String::new() };
    let v = Vec::<Point>::with_capacity(3);
    let parsed = "5".parse::<i64>().unwrap_or_default();
    let collected: Vec<_> = (0..3).map(|i| Point { x: i, y: i * 2 }).collect();
    let sizes = std::mem::size_of::<Point>() + <Vec<u8> as Default>::default().len();
    let q = <Point as Clone>::clone(&p);
    let arr = [0u8; 16];
    let empty: [u8; 0] = [];
    let ranges = (0..10, 0..=10, ..5, 3.., .., ..=7);
    let idx = &collected[..];
    let sub = &arr[1..arr.len() - 1];
    let _ = (base, w, w2, v, parsed, sizes, q, empty, ranges, idx, sub);
    collected
}

fn unsafe_blocks(p: *mut u32) -> u32 {
    let v = unsafe {
        *p = 3;
        *p
    };
    const { 1 + 1 };
    v
}

fn question(path: &str) -> std::io::Result<String> {
    let text = std::fs::read_to_string(path)?;
    let trimmed = text.trim().to_owned();
    Ok(trimmed)
}

fn macros() {
    let v = vec![1, 2, 3];
    let zeros = vec![0; 10];
    println!("{} {:?}", v.len(), zeros);
    assert_eq!(v.len(), 3, "length was {}", v.len());
    assert!(matches!(v.first(), Some(1) | Some(2)));
    let s = format!(
        "{a} {b}",
        a = 1,
        b = 2
    );
    debug_assert!(!s.is_empty());
    std::println!("path macro");
}
