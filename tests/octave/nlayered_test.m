% The package nlayered in Octave against the Python module's values on the
% same stacks and arguments (reference.py writes them), with its shapes, its
% errors and their identifiers. Run by run.sh from outside the source tree,
% with nothing on the path but the installed folder.

%!shared two, three, ref, rho, f, t, rho_td, fx, files
%! two = [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0];
%! three = [0.9 0.008 1.33 2.0; 1.5 0.03 1.4 3.5; 1.1 0.015 1.45 40.0];
%! files = getenv('NLAYERED_OCTAVE_FILES');
%! ref = load(fullfile(files, 'reference.mat'));
%! rho = [0.5; 1; 5.5; 10; 20; 30];
%! f = [0 100 250];
%! t = [-0.1 0.25 0.5 1.0 1.5];
%! rho_td = [10; 20];
%! fx = [0; 0.05; 0.1; 0.3];

%!test
%! ## Every function, bit for bit the Python module's values, for two stacks.
%! stacks = {'two', two; 'three', three};
%! for s = 1:2
%!   name = stacks{s, 1}; L = stacks{s, 2};
%!   assert (isequal (nlayered.reflectance (L, rho), ref.([name '_R'])), name);
%!   assert (isequal (nlayered.reflectance_fd (L, rho, f), ref.([name '_fd'])), name);
%!   assert (isequal (nlayered.reflectance_td (L, rho_td, t), ref.([name '_td'])), name);
%!   assert (isequal (nlayered.reflectance_sfd (L, fx), ref.([name '_sfd'])), name);
%!   assert (isequal (nlayered.mean_time (L, rho), ref.([name '_tmean'])), name);
%!   assert (isequal (nlayered.partial_pathlengths (L, rho), ref.([name '_L'])), name);
%!   [J, R] = nlayered.jacobian (L, rho);
%!   assert (isequal (J, ref.([name '_J'])) && isequal (R, ref.([name '_R'])), name);
%!   [J, R] = nlayered.jacobian_fd (L, rho, f);
%!   assert (isequal (J, ref.([name '_Jfd'])) && isequal (R, ref.([name '_fd'])), name);
%!   [J, R] = nlayered.jacobian_td (L, rho_td, t);
%!   assert (isequal (J, ref.([name '_Jtd'])) && isequal (R, ref.([name '_td'])), name);
%!   [J, R] = nlayered.jacobian_sfd (L, fx);
%!   assert (isequal (J, ref.([name '_Jsfd'])) && isequal (R, ref.([name '_sfd'])), name);
%! endfor

%!test
%! ## Results in the shape of the inputs: column in, column out.
%! R = nlayered.reflectance (two, rho);
%! assert (size (nlayered.reflectance (two, rho')), [1 6]);
%! assert (isequal (nlayered.reflectance (two, rho'), R'));
%! assert (isequal (nlayered.reflectance (two, reshape (rho, 2, 3)), reshape (R, 2, 3)));
%! assert (isequal (nlayered.reflectance (two, rho(3)), R(3)));
%! assert (size (nlayered.reflectance (two, [])), [0 0]);
%! assert (size (nlayered.reflectance (two, zeros (1, 0))), [1 0]);
%! assert (isreal (nlayered.reflectance (two, rho)) && isa (R, 'double'));
%! assert (size (nlayered.reflectance_fd (two, rho, 100)), [6 1]);
%! assert (size (nlayered.reflectance_fd (two, rho', 100)), [1 6]);
%! assert (iscomplex (nlayered.reflectance_fd (two, 10, 100)));
%! assert (size (nlayered.reflectance_td (two, rho_td', t')), [2 5]);
%! assert (size (nlayered.mean_time (two, rho')), [1 6]);
%! assert (size (nlayered.partial_pathlengths (two, rho')), [6 2]);
%! assert (size (nlayered.jacobian (two, rho')), [6 8]);
%! assert (size (nlayered.jacobian (two, reshape (rho, 2, 3))), [2 3 8]);
%! assert (size (nlayered.jacobian_fd (two, rho, 100)), [6 8]);
%! assert (size (nlayered.jacobian_sfd (three, fx')), [4 12]);
%! ## One distance and one time stay a 1x1xN array's worth of columns.
%! assert (size (nlayered.jacobian_td (two, 10, 0.5)), [1 1 8]);

%!test
%! ## Numbers of every class are taken exactly; doubles by their decimals.
%! assert (isequal (nlayered.reflectance (two, int32 (10)), nlayered.reflectance (two, 10)));
%! assert (isequal (nlayered.reflectance (two, single (10)), nlayered.reflectance (two, 10)));
%! assert (isequal (nlayered.reflectance (two, single (10.25)), nlayered.reflectance (two, 10.25)));
%! assert (isequal (nlayered.reflectance (two, int64 (10)), nlayered.reflectance (two, 10)));
%! assert (isequal (nlayered.reflectance (two, 10, 'threads', 1), nlayered.reflectance (two, 10)));

%!test
%! ## The files: input.dat as Python reads it, the grid as a run walks it,
%! ## reflectance.dat as Python writes it from doubles and, with the exact
%! ## values, as the run wrote it.
%! example = fullfile (files, 'two-layer');
%! in = nlayered.read_input (fullfile (example, 'input.dat'));
%! assert (isequal (in.layers, ref.example_layers));
%! assert (isequal ([in.grid.end in.grid.start in.grid.step], [30 1 0.5]));
%! assert (isequal (nlayered.grid (30, 1, 0.5), ref.grid_half));
%! assert (isequal (nlayered.grid (3, 0.1, 0.1), ref.grid_tenth));
%! assert (size (nlayered.grid (1, 2, 0.5)), [0 1]);
%! out = tempname ();
%! rho_run = nlayered.grid (in.grid.end, in.grid.start, in.grid.step);
%! nlayered.write_reflectance (out, rho_run, nlayered.reflectance (in.layers, rho_run));
%! assert (isequal (fileread (out), fileread (fullfile (files, 'python_doubles.dat'))));
%! in = nlayered.read_input (fullfile (example, 'input.dat'), 'extended', true);
%! g = in.grid;
%! rho_run = nlayered.grid (g.end, g.start, g.step, 'extended', true);
%! R = nlayered.reflectance (in.layers, rho_run, 'extended', true);
%! assert (isequal (R.hi, nlayered.reflectance (in.layers, rho_run)));
%! nlayered.write_reflectance (out, rho_run, R);
%! assert (isequal (fileread (out), fileread (fullfile (example, 'reflectance.dat'))));
%! delete (out);

%!test
%! ## A value the model cannot vouch for costs no other: at 1000 MHz nothing
%! ## vouches for 3000 mm. NaN and one warning, an error, or the list.
%! rho3 = [10; 3000; 20];
%! lastwarn ('');
%! R = nlayered.reflectance_fd (two, rho3, 1000);
%! [text, id] = lastwarn ();
%! assert (id, 'nlayered:refused');
%! assert (! isempty (regexp (text, '^1 value could not be vouched for and is NaN; the first at \(2\): .*3000 mm', 'once')));
%! assert (isnan (R(2)) && isequal (R([1 3]), [nlayered.reflectance_fd(two, 10, 1000); nlayered.reflectance_fd(two, 20, 1000)]));
%! [J, R2, refused] = nlayered.jacobian_fd (two, rho3, 1000, 'errors', 'return');
%! assert (isequaln (R2, R) && all (isnan (J(2, :))) && all (isfinite (J([1 3], :))(:)));
%! assert ([refused.index], 2);
%! assert (! isempty (strfind (refused.message, '3000 mm')));
%! ## Broadcast: the index is R's linear index.
%! [R, refused] = nlayered.reflectance_fd (two, [10 3000; 20 30], [100 1000], 'errors', 'return');
%! assert ([refused.index], 3);
%! assert (isnan (R(1, 2)) && all (isfinite (R([1 2 4]))));
%! [R, refused] = nlayered.reflectance (two, [5 10], 'errors', 'return');
%! assert (isempty (refused) && isequal (R, nlayered.reflectance (two, [5 10])));
%!error id=nlayered:refused nlayered.jacobian_fd ([1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0], [10; 3000], 1000, 'errors', 'raise')
%!warning id=nlayered:timesBelowPeak nlayered.reflectance_td ([1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0], 10, [100 200 500]);

## What is no stack, distance or option: nlayered:badInput, naming the argument.
%!error <rho must be finite; rho\(2\) is NaN> nlayered.reflectance (two, [1 NaN])
%!error id=nlayered:badInput nlayered.reflectance (two, [1 Inf])
%!error <layers: layer 2 mua is NaN> nlayered.reflectance ([1 0.01 1.4 5; 1 NaN 1.4 5], 1)
%!error <layers must be N layers of 4 values .* size 2x3> nlayered.reflectance (ones (2, 3), 1)
%!error <rho must be real numbers, not logical> nlayered.reflectance (two, true)
%!error <rho must be real numbers, not char> nlayered.reflectance (two, '1')
%!error <rho must be real numbers, not complex numbers> nlayered.reflectance (two, 1i)
%!error <layers must be real numbers, not cell> nlayered.reflectance ({two}, 1)
%!error <rho must not be negative; rho\(1\) is -1> nlayered.reflectance_fd (two, -1, 100)
%!error <f_MHz must not be negative> nlayered.reflectance_fd (two, 1, -100)
%!error <compatible sizes> nlayered.reflectance_fd (two, [1 2 3], [1 2])
%!error <t_ns must be finite> nlayered.reflectance_td (two, 10, NaN)
%!error <fx must not be negative> nlayered.reflectance_sfd (two, -0.1)
%!error <reflectance_td needs 3 arguments \(layers, rho, t_ns\)> nlayered.reflectance_td (two, 10)
%!error <unknown option 'thread'> nlayered.reflectance (two, 10, 'thread', 1)
%!error <threads must be a whole number of at least 1> nlayered.reflectance (two, 10, 'threads', 0)
%!error <errors must be 'warn', 'raise' or 'return'> nlayered.reflectance (two, 10, 'errors', 'nan')
%!error <name-value pairs> nlayered.mean_time (two, 10, 'threads')
%!error <end must be a single number> nlayered.grid ([1 2], 0, 1)
%!error <rho and R must have as many values> nlayered.write_reflectance (tempname (), [1 2], 1)
%!error id=nlayered:badInput nlayered.jacobian_td (two, 10, Inf)

## What the model refuses: nlayered:refused with the model's message.
%!error id=nlayered:refused nlayered.reflectance ([1 0.01 1.4 -5], 10)
%!error <Floating-point division by zero> nlayered.reflectance ([1 0.01 1.4 2; 1.5 0.03 0 3.5; 1 0.01 1.4 40], 10, 'errors', 'raise')
%!warning <2 values could not be vouched for and are NaN> nlayered.reflectance ([1 0.01 1.4 2; 1.5 0.03 0 3.5; 1 0.01 1.4 40], [5 10]);
%!error id=nlayered:refused nlayered.grid (1, 0, 0)
%!error id=nlayered:fileError nlayered.read_input (tempname ())
%!error id=nlayered:fileError nlayered.read_input (tempdir ())
%!error id=nlayered:fileError nlayered.write_reflectance (fullfile (tempname (), 'x', 'r.dat'), 1, 1)

%!test
%! ## Installed by addpath alone: the gateway is the copy on the path, and the
%! ## help answers as Python's does.
%! assert (strncmp (which ('nlayered_mex'), getenv ('NLAYERED_OCTAVE_INSTALL'), numel (getenv ('NLAYERED_OCTAVE_INSTALL'))));
%! text = evalc ('help nlayered.reflectance_td');
%! assert (! isempty (strfind (text, 'numel(rho)-by-numel(t)')));
%! text = evalc ('help nlayered.jacobian');
%! assert (! isempty (strfind (text, 'musp, mua, n, thickness')));
